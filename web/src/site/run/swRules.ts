// The offline cache's decisions, apart from the worker's events so that they can be tested alone.

/** Paths stored when the worker installs; "/" is also the offline answer for navigations. */
export const CORE = [
  "/",
  "/app.js",
  "/worker-bundle.js",
  "/compress-worker.js",
  "/libarchive.wasm",
  "/favicon.svg",
  "/manifest.webmanifest",
  "/icon-192.png",
] as const;

/** The one cache the worker owns; the build puts a hash of the storable files after the hyphen. */
export function cacheName(version: string): string {
  return `veskar-${version}`;
}

export type Strategy = "pass" | "network-first" | "cache-first";

// The dashboard, the host's sign-in and the access proxy's identity and sign-out paths: never
// answered from a store, never stored (an identity answer holds the operator's e-mail address).
const untouchedPrefixes = ["/admin", "/.auth", "/cdn-cgi"];

/** Resolves "." and ".." segments as a host resolving a file would; ".." never climbs above "/". */
function withoutDotSegments(path: string): string {
  const kept: string[] = [];
  const segments = path.split("/").slice(1);
  segments.forEach((segment, at) => {
    if (segment === "..") kept.pop();
    if (segment === "." || segment === "..") {
      // A dot segment at the end still names a folder.
      if (at === segments.length - 1) kept.push("");
      return;
    }
    kept.push(segment);
  });
  return "/" + kept.join("/");
}

/**
 * The path as a host may read it: percent-decoded until nothing changes, runs of "/" as one, dot
 * segments resolved, lower case. Null when it does not decode, which the worker then leaves alone.
 */
export function foldedPath(pathname: string): string | null {
  let path = pathname;
  for (let round = 0; round < 4; round++) {
    let decoded: string;
    try {
      decoded = decodeURIComponent(path);
    } catch {
      return null;
    }
    if (decoded === path) break;
    path = decoded;
  }
  return withoutDotSegments(path.replace(/[/\\]+/g, "/")).toLowerCase();
}

/** True for the paths the worker must leave to the network, however they are spelt. */
export function isUntouchedPath(pathname: string): boolean {
  const path = foldedPath(pathname);
  return path === null || untouchedPrefixes.some((prefix) => path.startsWith(prefix));
}

/**
 * How the worker treats a request. "pass" leaves it to the browser untouched: other methods, other
 * origins, and the dashboard, sign-in and identity paths, which must never come from a store.
 */
export function strategyFor(method: string, url: URL, mode: string, workerOrigin: string): Strategy {
  if (method !== "GET") return "pass";
  if (url.origin !== workerOrigin) return "pass";
  if (isUntouchedPath(url.pathname)) return "pass";
  if (mode === "navigate" || url.pathname.endsWith(".js") || url.pathname.endsWith(".json")) return "network-first";
  return "cache-first";
}
