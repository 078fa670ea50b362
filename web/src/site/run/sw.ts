// The offline cache (/sw.js): stores the main page, its scripts and the engine, and answers from
// that store when the network fails. It never creates data; it only picks network or store.
import { CORE, cacheName, strategyFor } from "./swRules";

// Set by the build: a hash of every file this worker may store.
declare const VESKAR_CACHE_VERSION: string;

interface ExtendableEvent extends Event {
  waitUntil(work: Promise<unknown>): void;
}
interface FetchEvent extends ExtendableEvent {
  readonly request: Request;
  respondWith(answer: Promise<Response>): void;
}
interface WorkerScope {
  readonly location: Location;
  readonly clients: { claim(): Promise<void> };
  skipWaiting(): Promise<void>;
  addEventListener(type: "install" | "activate", listener: (event: ExtendableEvent) => void): void;
  addEventListener(type: "fetch", listener: (event: FetchEvent) => void): void;
}

const scope = self as unknown as WorkerScope;
const CACHE = cacheName(VESKAR_CACHE_VERSION);

function store(request: Request, response: Response): void {
  caches
    .open(CACHE)
    .then((cache) => cache.put(request, response))
    .catch(() => undefined);
}

const stored = (request: Request | string): Promise<Response | undefined> =>
  caches.match(request, { cacheName: CACHE });

async function networkFirst(request: Request): Promise<Response> {
  try {
    const response = await fetch(request);
    if (response.ok) store(request, response.clone());
    return response;
  } catch (error) {
    const copy = (await stored(request)) ?? (request.mode === "navigate" ? await stored("/") : undefined);
    if (copy) return copy;
    throw error;
  }
}

async function cacheFirst(request: Request): Promise<Response> {
  const copy = await stored(request);
  const network = fetch(request).then(
    (response) => {
      if (response.ok) store(request, response.clone());
      return response;
    },
    (error: unknown) => {
      if (copy) return copy;
      throw error;
    },
  );
  if (copy) {
    network.catch(() => undefined);
    return copy;
  }
  return network;
}

scope.addEventListener("install", (event) => {
  event.waitUntil(
    caches
      .open(CACHE)
      // Revalidated with the host, so a new cache never starts from a stale HTTP-cache copy.
      .then((cache) => cache.addAll(CORE.map((path) => new Request(path, { cache: "no-cache" }))))
      .then(() => scope.skipWaiting())
      .catch(() => undefined),
  );
});

scope.addEventListener("activate", (event) => {
  event.waitUntil(
    caches
      .keys()
      .then((names) => Promise.all(names.filter((name) => name !== CACHE).map((name) => caches.delete(name))))
      .then(() => scope.clients.claim()),
  );
});

scope.addEventListener("fetch", (event) => {
  const request = event.request;
  const strategy = strategyFor(request.method, new URL(request.url), request.mode, scope.location.origin);
  if (strategy === "pass") return;
  event.respondWith(strategy === "network-first" ? networkFirst(request) : cacheFirst(request));
});
