// Serves dist/ on 127.0.0.1 (the web-site form of the front end) the way the published site is served:
// files only, GET and HEAD only, to its own address only, with the site's own header rules (_headers).
// Usage: node scripts/serve.mjs [port]
import { createServer } from "node:http";
import { readFile, stat } from "node:fs/promises";
import { extname, join, normalize, posix, sep } from "node:path";
import { dirname } from "node:path";
import { fileURLToPath } from "node:url";

const dist = join(dirname(fileURLToPath(import.meta.url)), "..", "dist");
export const contentTypes = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".wasm": "application/wasm",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".ico": "image/x-icon",
  ".zip": "application/zip",
  ".txt": "text/plain; charset=utf-8",
  ".webmanifest": "application/manifest+json",
  ".xml": "application/xml",
};

/**
 * The rules of a `_headers` file, in file order: a path pattern ("*" matches anything, ":name" one
 * segment), the headers it sets and the header names it detaches ("! Name") from earlier rules.
 */
export function parseHeaderRules(text) {
  const rules = [];
  for (const line of text.split(/\r?\n/)) {
    const entry = line.trim();
    if (!entry || entry.startsWith("#")) continue;
    if (!/^\s/.test(line)) {
      const pattern = entry
        .replace(/[.+?^${}()|[\]\\]/g, "\\$&")
        .replace(/\*/g, ".*")
        .replace(/:\w+/g, "[^/]+");
      rules.push({ pattern: new RegExp(`^${pattern}$`), set: [], detach: [] });
    } else if (rules.length > 0 && entry.startsWith("!")) {
      rules.at(-1).detach.push(entry.slice(1).trim().toLowerCase());
    } else if (rules.length > 0 && entry.includes(":")) {
      const at = entry.indexOf(":");
      rules.at(-1).set.push([entry.slice(0, at).trim(), entry.slice(at + 1).trim()]);
    }
  }
  return rules;
}

/** The headers the rules give `path`: every matching rule in order; values of one name joined by ", ". */
export function headersFor(rules, path) {
  const headers = new Map();
  for (const rule of rules) {
    if (!rule.pattern.test(path)) continue;
    for (const name of rule.detach) headers.delete(name);
    for (const [name, value] of rule.set) {
      const key = name.toLowerCase();
      const earlier = headers.get(key);
      headers.set(key, earlier ? [earlier[0], `${earlier[1]}, ${value}`] : [name, value]);
    }
  }
  return Object.fromEntries(headers.values());
}

async function siteHeaders(root, path) {
  const text = await readFile(join(root, "_headers"), "utf8").catch(() => "");
  return headersFor(parseHeaderRules(text), path);
}

/**
 * Answers one request with a file below `root`. Only the server's own address is answered (421
 * otherwise: a page of another site reaching it under a rebound name must not read it), only GET
 * and HEAD (405), and every answer carries the headers the site's `_headers` gives its path.
 */
export async function serveFile(root, req, res) {
  const port = req.socket.localPort;
  const host = (req.headers.host ?? "").toLowerCase();
  if (host !== `127.0.0.1:${port}` && host !== `localhost:${port}`) {
    res.writeHead(421, { "Content-Type": "text/plain; charset=utf-8" });
    res.end("misdirected request\n");
    return;
  }
  let path = null;
  try {
    path = posix.normalize(decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname));
  } catch {
    // Not a path that decodes: nothing to serve.
  }
  const answer = async (status, type, body, extra = {}) => {
    const headers = { ...(await siteHeaders(root, path ?? "/")), "Content-Type": type, ...extra };
    res.writeHead(status, { ...headers, "Content-Length": String(body.length) });
    res.end(req.method === "HEAD" ? undefined : body);
  };
  if (req.method !== "GET" && req.method !== "HEAD") {
    await answer(405, "text/plain; charset=utf-8", Buffer.from("method not allowed\n"), { Allow: "GET, HEAD" });
    return;
  }
  try {
    if (path === null) throw new Error("bad path");
    const file = normalize(join(root, path.endsWith("/") ? `${path}index.html` : path));
    if (!file.startsWith(root + sep)) throw new Error("outside");
    if (!(await stat(file)).isFile()) throw new Error("not a file");
    const body = await readFile(file);
    await answer(200, contentTypes[extname(file)] ?? "application/octet-stream", body);
  } catch {
    await answer(404, "text/plain; charset=utf-8", Buffer.from("not found\n"));
  }
}

/** Serves `root` (dist/ unless another folder is given) on 127.0.0.1. */
export function startServer(port = 0, root = dist) {
  const server = createServer((req, res) => {
    serveFile(root, req, res).catch(() => res.destroy());
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", () => resolve(server));
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const port = Number(process.argv[2] ?? 8080);
  try {
    const server = await startServer(port);
    console.log(`Veskar is served at http://127.0.0.1:${server.address().port}/`);
  } catch (error) {
    if (error?.code !== "EADDRINUSE" && error?.code !== "EACCES") throw error;
    const why =
      error.code === "EADDRINUSE" ? "is busy (another program listens on it)" : "may not be used by this user";
    console.error(`Port ${port} ${why}. Pick another one with PORT, for example: PORT=8181 make run`);
    process.exit(1);
  }
}
