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

/**
 * How the worker treats a request. "pass" leaves it to the browser untouched: other methods, other
 * origins, and the dashboard and sign-in paths, which must never come from a store.
 */
export function strategyFor(method: string, url: URL, mode: string, workerOrigin: string): Strategy {
  if (method !== "GET") return "pass";
  if (url.origin !== workerOrigin) return "pass";
  if (url.pathname.startsWith("/admin") || url.pathname.startsWith("/.auth")) return "pass";
  if (mode === "navigate" || url.pathname.endsWith(".js") || url.pathname.endsWith(".json")) return "network-first";
  return "cache-first";
}
