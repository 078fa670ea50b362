// Loopback stand-ins for the dashboard's outside world: the code host's releases interface, and a
// site host that serves web/dist with host headers and the access proxy's identity path. The
// dashboard script is bundled once more with test settings that point the code host at the stand-in.
import { build } from "esbuild";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { readFile, stat } from "node:fs/promises";
import { tmpdir } from "node:os";
import { extname, join, normalize, sep } from "node:path";
// @ts-expect-error plain ESM script without types
import { contentTypes } from "../../scripts/serve.mjs";

const web = join(__dirname, "..", "..");
export const dist = join(web, "dist");

/** The host name the browser maps to 127.0.0.1: the site's domain in the test settings. */
export const siteHost = "veskar.test";
/** Chromium switches that keep `siteHost` on loopback. */
export const hostRules = [`--host-resolver-rules=MAP ${siteHost} 127.0.0.1`];

function listen(server: Server): Promise<number> {
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve((server.address() as AddressInfo).port)));
}

const closer = (server: Server) => () =>
  new Promise<void>((resolve) => {
    server.closeAllConnections();
    server.close(() => resolve());
  });

export interface Reply {
  status: number;
  body: string;
  type?: string;
}

export interface CodeHost {
  readonly url: string;
  /** Request paths with their queries, in arrival order. */
  readonly requests: string[];
  reply: (path: string) => Reply;
  close: () => Promise<void>;
}

/** The code host's public releases interface: answers what `reply` says, readable from any origin. */
export async function startCodeHost(): Promise<CodeHost> {
  const host: CodeHost = {
    url: "",
    requests: [],
    reply: () => ({ status: 404, body: '{"message":"Not Found"}' }),
    close: async () => {},
  };
  const server = createServer((req, res) => {
    host.requests.push(req.url ?? "");
    const { status, body, type } = host.reply(req.url ?? "");
    res.writeHead(status, {
      "Content-Type": type ?? "application/json; charset=utf-8",
      "Access-Control-Allow-Origin": "*",
    });
    res.end(body);
  });
  const port = await listen(server);
  return Object.assign(host, { url: `http://127.0.0.1:${port}`, close: closer(server) });
}

/** Bundles the dashboard script with the shipped settings changed by `overrides`; returns the file. */
export async function buildTestAdmin(overrides: Record<string, string>): Promise<string> {
  const dir = mkdtempSync(join(tmpdir(), "veskar-admin-"));
  const settings = { ...JSON.parse(readFileSync(join(web, "site.settings.json"), "utf8")), ...overrides };
  const settingsFile = join(dir, "site.settings.json");
  writeFileSync(settingsFile, JSON.stringify(settings));
  const outfile = join(dir, "admin.js");
  await build({
    entryPoints: [join(web, "src", "admin", "main.ts")],
    outfile,
    bundle: true,
    format: "esm",
    target: "es2022",
    logLevel: "warning",
    plugins: [
      {
        name: "test-settings",
        setup(b) {
          b.onResolve({ filter: /site\.settings\.json$/ }, () => ({ path: settingsFile }));
        },
      },
    ],
  });
  return outfile;
}

/** The five headers a host's rules put on every response. */
export const globalHeaders: Readonly<Record<string, string>> = Object.freeze({
  "Content-Security-Policy": "default-src 'self'",
  "X-Content-Type-Options": "nosniff",
  "Referrer-Policy": "no-referrer",
  "Permissions-Policy": "camera=(), microphone=(), geolocation=()",
  "Cross-Origin-Opener-Policy": "same-origin",
});

export interface AdminSite {
  readonly port: number;
  /** Files answered instead of dist's (by request path). */
  readonly overrides: Map<string, Reply>;
  /** Paths whose requests get their connection dropped (a failed request). */
  readonly dropped: Set<string>;
  /** What the access proxy's identity path answers; null: no proxy (404). */
  identity: Reply | null;
  /** Header values sent with every response. */
  headers: Record<string, string>;
  /** The content-security policy of everything under /admin/ (in place of the global one). */
  adminPolicy: string;
  url: (host: string, path: string) => string;
  close: () => Promise<void>;
}

async function distFile(path: string): Promise<Reply | null> {
  const file = normalize(join(dist, path.endsWith("/") ? `${path}index.html` : path));
  if (!file.startsWith(dist + sep)) return null;
  try {
    if (!(await stat(file)).isFile()) return null;
  } catch {
    return null;
  }
  return {
    status: 200,
    body: "",
    type: (contentTypes as Record<string, string>)[extname(file)] ?? "application/octet-stream",
  };
}

/** web/dist on 127.0.0.1 with `adminScript` as /admin/admin.js. */
export async function startAdminSite(adminScript: string): Promise<AdminSite> {
  const site: AdminSite = {
    port: 0,
    overrides: new Map(),
    dropped: new Set(),
    identity: null,
    headers: { ...globalHeaders },
    adminPolicy: "default-src 'self'",
    url: (host, path) => `http://${host}:${site.port}${path}`,
    close: async () => {},
  };
  const answer = async (req: IncomingMessage, res: ServerResponse) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    if (site.dropped.has(path)) {
      req.socket.destroy();
      return;
    }
    let reply = site.overrides.get(path) ?? null;
    let bytes: Buffer;
    if (path === "/cdn-cgi/access/get-identity") reply = site.identity ?? { status: 404, body: "", type: "text/plain" };
    if (reply) {
      bytes = Buffer.from(reply.body);
    } else if (path === "/admin/admin.js") {
      reply = { status: 200, body: "", type: "text/javascript; charset=utf-8" };
      bytes = await readFile(adminScript);
    } else {
      reply = await distFile(path);
      bytes = reply
        ? await readFile(join(dist, path.endsWith("/") ? `${path}index.html` : path))
        : Buffer.from("not found");
      reply ??= { status: 404, body: "", type: "text/plain" };
    }
    const policy = path.startsWith("/admin/") ? { "Content-Security-Policy": site.adminPolicy } : {};
    res.writeHead(reply.status, {
      ...site.headers,
      ...policy,
      "Content-Type": reply.type ?? "application/json",
      "Content-Length": String(bytes.length),
    });
    res.end(req.method === "HEAD" ? undefined : bytes);
  };
  const server = createServer((req, res) => {
    answer(req, res).catch(() => {
      res.writeHead(500);
      res.end();
    });
  });
  const port = await listen(server);
  return Object.assign(site, { port, close: closer(server) });
}
