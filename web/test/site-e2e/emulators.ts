// The static hosts' own local servers, started on loopback from the locked npm packages.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const bin = fileURLToPath(new URL("../../node_modules/.bin", import.meta.url));

export interface Emulator {
  readonly name: string;
  readonly url: string;
  output(): string;
  stop(): void;
}

export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address() as { port: number };
      server.close(() => resolve(port));
    });
  });
}

async function start(
  name: string,
  command: string,
  args: (port: number) => string[],
  env: NodeJS.ProcessEnv,
): Promise<Emulator> {
  const port = await freePort();
  // Each in its own working folder (both keep state beside them) and its own process group.
  const child: ChildProcess = spawn(join(bin, command), args(port), {
    cwd: mkdtempSync(join(tmpdir(), `veskar-${name}-`)),
    env: { ...process.env, ...env },
    detached: true,
    stdio: ["ignore", "pipe", "pipe"],
  });
  let log = "";
  child.stdout!.on("data", (d) => (log += d));
  child.stderr!.on("data", (d) => (log += d));
  let exited = false;
  let stopping = false;
  child.on("exit", (code, signal) => {
    exited = true;
    // A host that ends while tests still use it refuses them all after: say why, in its words.
    if (!stopping) console.error(`${name} ended early (${signal ?? code}):\n${log.slice(-4000)}`);
  });
  const url = `http://127.0.0.1:${port}`;
  const emulator: Emulator = {
    name,
    url,
    output: () => log,
    stop: () => {
      stopping = true;
      if (!exited && child.pid) process.kill(-child.pid, "SIGTERM");
    },
  };
  // Ready once it answers the home page; a start-up failure ends with its own words.
  for (;;) {
    if (exited) throw new Error(`${name} did not start:\n${log}`);
    const ok = await fetch(url + "/", { redirect: "manual" }).then(
      (r) => r.status === 200,
      () => false,
    );
    if (ok) return emulator;
    await new Promise((r) => setTimeout(r, 250));
  }
}

/** Cloudflare Pages' local server: _headers and _redirects. */
export function startPagesDev(site: string): Promise<Emulator> {
  return start(
    "pages-dev",
    "wrangler",
    // The runtime refuses today's date as compatibility date.
    (port) => ["pages", "dev", site, "--ip", "127.0.0.1", "--port", String(port), "--compatibility-date=2026-05-01"],
    { WRANGLER_SEND_METRICS: "false", CI: "true", NO_UPDATE_NOTIFIER: "1" },
  );
}

/** Azure Static Web Apps' local emulator: staticwebapp.config.json. */
export function startSwa(site: string): Promise<Emulator> {
  return start(
    "swa",
    "swa",
    (port) => ["start", site, "--swa-config-location", site, "--host", "127.0.0.1", "--port", String(port)],
    {
      SWA_CLI_CAPTURE_TELEMETRY: "false",
    },
  );
}
