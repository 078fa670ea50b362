// Starting an engine worker and loading its service: one per opened archive, and one per helper
// of an extraction in parts.
import { proxy, wrap, type Endpoint, type Remote } from "comlink";
import type { EngineService } from "./service";

/** A started engine worker: its message endpoint and a way to end it at once. */
export interface EngineWorker {
  endpoint: Endpoint;
  terminate(): void;
  /** Called when the worker dies on its own (a script or load error). */
  onFailure(listener: (message: string) => void): void;
}

export type StartWorker = (url: string) => EngineWorker;

/** What the worker exposes: the service, made once the engine is loaded. */
export type EngineServiceFactory = new (
  ready: (error: string | null) => void,
  compiled?: WebAssembly.Module,
) => EngineService;

export const closedMessage = "Archive already closed";

export function startModuleWorker(url: string): EngineWorker {
  const worker = new Worker(url, { type: "module" });
  return {
    endpoint: worker,
    terminate: () => worker.terminate(),
    onFailure: (listener) => {
      worker.addEventListener("error", (event) => {
        event.preventDefault();
        listener(event.message || "The engine worker failed to start");
      });
    },
  };
}

/** A worker started for one archive: its channel, and its service once the engine has loaded. */
export interface StartedWorker {
  readonly url: string;
  readonly worker: EngineWorker;
  readonly channel: Remote<EngineServiceFactory>;
  readonly service: Promise<Remote<EngineService>>;
  /** Hears the worker's own death, at once when it has died already. */
  onFailure(listener: (error: Error) => void): void;
}

/** `compiled` may still be compiling: the worker starts meanwhile and gets the module once made. */
export function startService(
  startWorker: StartWorker,
  url: string,
  compiled?: WebAssembly.Module | Promise<WebAssembly.Module | undefined>,
): StartedWorker {
  const worker = startWorker(url);
  const channel = wrap<EngineServiceFactory>(worker.endpoint);
  let failure: Error | null = null;
  const listeners: ((error: Error) => void)[] = [];
  let failLoading: (error: Error) => void = () => undefined;
  const service = new Promise<Remote<EngineService>>((resolve, reject) => {
    failLoading = reject;
    let made: Promise<Remote<EngineService>> | null = null;
    const ready = (error: string | null) => {
      if (error !== null) reject(new Error(error));
      else made!.then(resolve, reject);
    };
    const construct = (module: WebAssembly.Module | undefined) =>
      module ? new channel(proxy(ready), module) : new channel(proxy(ready));
    made = compiled instanceof Promise ? compiled.then(construct) : construct(compiled);
    made.catch(reject);
  });
  service.catch(() => undefined);
  worker.onFailure((message) => {
    failure ??= new Error(message);
    failLoading(failure);
    for (const listener of listeners) listener(failure);
  });
  return {
    url,
    worker,
    channel,
    service,
    onFailure: (listener) => (failure ? listener(failure) : listeners.push(listener)),
  };
}
