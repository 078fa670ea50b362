// A small WebDriver client for WebKitWebDriver attached to a running Veskar window.
import { spawn } from "node:child_process";
import { createServer } from "node:net";

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `probe` until it returns a truthy value or `ms` pass; returns the last value.
export async function waitFor(probe, ms = 20000, step = 200) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = undefined;
    }
    await sleep(step);
  }
  return last;
}

export class WebDriver {
  constructor(port) {
    this.base = `http://127.0.0.1:${port}`;
    this.session = null;
  }

  static async attach(targetPort) {
    const port = await freePort();
    const proc = spawn("WebKitWebDriver", [`--port=${port}`, `--target=127.0.0.1:${targetPort}`], {
      stdio: "ignore",
    });
    const driver = new WebDriver(port);
    driver.proc = proc;
    const created = await waitFor(
      async () => {
        const res = await driver.request("POST", "/session", {
          capabilities: { alwaysMatch: { "webkitgtk:browserOptions": {} } },
        });
        return res.sessionId ? res : null;
      },
      // Only stops a window that never came up: a cold start on a busy machine takes long.
      120000,
      300,
    );
    if (!created) throw new Error("no WebDriver session");
    driver.session = created.sessionId;
    return driver;
  }

  async request(method, path, body) {
    const res = await fetch(this.base + path, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (json.value && json.value.error) throw new Error(json.value.message || json.value.error);
    return json.value;
  }

  // Runs `fn` (a function's source) in the page with `args`; an async function's result is awaited.
  async run(fn, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve((${fn}).apply(null, Array.from(arguments).slice(0, -1)))
        .then((v) => done({ ok: v }), (e) => done({ error: String(e && e.message || e) }));`;
    try {
      return await this.request("POST", `/session/${this.session}/execute/async`, { script, args });
    } catch (error) {
      // A rejection may surface as the driver's script error.
      return { error: error.message };
    }
  }

  // Navigates the window and waits for the page to load.
  async navigate(url) {
    return this.request("POST", `/session/${this.session}/url`, { url });
  }

  async refresh() {
    return this.request("POST", `/session/${this.session}/refresh`, {});
  }

  async url() {
    return this.request("GET", `/session/${this.session}/url`);
  }

  async close() {
    if (this.session) {
      try {
        await this.request("DELETE", `/session/${this.session}`);
      } catch (_) {}
    }
    this.proc?.kill();
  }
}
