// The display-less page server (scripts/serve.mjs) by raw request: only its own address, only GET
// and HEAD, and the published site's header rules on every answer.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { request, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { dashboardPolicy, hostFiles, sitePolicy } from "../../src/site/build/hostFiles";
import settings from "../../site.settings.json";
// @ts-expect-error plain ESM script without types
import { startServer } from "../../scripts/serve.mjs";

let server: Server;
let port: number;

beforeAll(async () => {
  const root = mkdtempSync(join(tmpdir(), "veskar-serve-"));
  writeFileSync(join(root, "index.html"), "<!doctype html><title>main</title>");
  writeFileSync(join(root, "app.js"), "1");
  mkdirSync(join(root, "admin"));
  writeFileSync(join(root, "admin", "index.html"), "<!doctype html><title>dashboard</title>");
  writeFileSync(join(root, "admin", "admin.js"), "2");
  // The build's own host files: the server reads its headers from the site's _headers.
  for (const [name, text] of hostFiles(settings)) writeFileSync(join(root, name), text);
  server = await startServer(0, root);
  port = (server.address() as AddressInfo).port;
});
afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));

interface Answer {
  status: number;
  headers: Record<string, string | string[] | undefined>;
  body: string;
}

/** One request as a client sends it, with the Host header given. */
function ask(method: string, path: string, host = `127.0.0.1:${port}`): Promise<Answer> {
  return new Promise((resolve, reject) => {
    const req = request({ host: "127.0.0.1", port, method, path, setHost: false, headers: { Host: host } }, (res) => {
      let body = "";
      res.setEncoding("utf8");
      res.on("data", (chunk) => (body += chunk));
      res.on("end", () => resolve({ status: res.statusCode!, headers: res.headers, body }));
    });
    req.on("error", reject);
    req.end();
  });
}

const globalHeaders = {
  "x-content-type-options": "nosniff",
  "referrer-policy": "no-referrer",
  "permissions-policy": "camera=(), microphone=(), geolocation=()",
  "cross-origin-opener-policy": "same-origin",
};

describe("serve.mjs", () => {
  const main = "<!doctype html><title>main</title>";
  it.each([
    ["GET", "/", "127.0.0.1:PORT", main],
    ["GET", "/", "localhost:PORT", main],
    ["GET", "/", "LOCALHOST:PORT", main],
    ["HEAD", "/", "127.0.0.1:PORT", main],
    ["GET", "/app.js", "127.0.0.1:PORT", "1"],
  ])("%s %s for Host %s: the file under the site policy", async (method, path, host, file) => {
    const res = await ask(method, path, host.replace("PORT", String(port)));
    expect(res.status).toBe(200);
    // HEAD: the length of what GET sends, without the body.
    expect(res.body).toBe(method === "HEAD" ? "" : file);
    expect(res.headers["content-length"]).toBe(String(file.length));
    expect(res.headers).toMatchObject({ "content-security-policy": sitePolicy(settings), ...globalHeaders });
  });

  it.each([
    ["rebind.example"],
    ["rebind.example:PORT"],
    ["127.0.0.1"],
    ["localhost"],
    ["127.0.0.1:1"],
    ["[::1]:PORT"],
    ["127.0.0.1:PORT.rebind.example"],
  ])("refuses Host %s with 421 and no file", async (host) => {
    const res = await ask("GET", "/", host.replace("PORT", String(port)));
    expect(res.status).toBe(421);
    expect(res.body).not.toContain("main");
  });

  it.each(["POST", "PUT", "DELETE", "OPTIONS", "PATCH"])(
    "answers %s with 405, allowing GET and HEAD",
    async (method) => {
      const res = await ask(method, "/app.js");
      expect(res.status).toBe(405);
      expect(res.headers.allow).toBe("GET, HEAD");
      expect(res.body).not.toBe("1");
      expect(res.headers["content-security-policy"]).toBe(sitePolicy(settings));
    },
  );

  it("puts only the dashboard policy in force under /admin/, as the per-path host does", async () => {
    for (const path of ["/admin/", "/admin/admin.js", "/x/..%2fadmin/"]) {
      const res = await ask("GET", path);
      expect(res.status, path).toBe(200);
      expect(res.headers, path).toMatchObject({
        "content-security-policy": dashboardPolicy(settings),
        "x-robots-tag": "noindex, nofollow",
        ...globalHeaders,
      });
    }
    expect((await ask("GET", "/admin/")).headers["cache-control"]).toBe("no-store");
    // Two matching rules set Cache-Control on the script: both values, as the host joins them.
    expect((await ask("GET", "/admin/admin.js")).headers["cache-control"]).toBe(
      "no-store, public, max-age=0, must-revalidate",
    );
    expect((await ask("GET", "/app.js")).headers["cache-control"]).toBe("public, max-age=0, must-revalidate");
  });

  it.each(["/no-such", "/%2e%2e/%2e%2e/etc/passwd", "/admin", "/%E0%A4%A"])("answers %s with 404", async (path) => {
    const res = await ask("GET", path);
    expect(res.status).toBe(404);
    expect(res.headers["x-content-type-options"]).toBe("nosniff");
  });
});
