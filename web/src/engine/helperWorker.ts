// A helper worker of an extraction in parts.
import { proxy, type Remote } from "comlink";
import type { EngineService } from "./service";
import type { ArchiveInput } from "./source";
import type { StreamCaller } from "./entryStream";
import { closedMessage, type StartedWorker } from "./workerStart";

/**
 * A worker started for one part of an extraction: the archive's source attached, then one walk;
 * ended (and its memory gone) as soon as that walk is over.
 */
export class HelperWorker implements StreamCaller {
  private closed = false;
  private readonly ready: Promise<Remote<EngineService>>;
  private readonly stopped: Promise<never>;
  private stop: (error: Error) => void = () => undefined;

  constructor(
    private readonly started: StartedWorker,
    file: ArchiveInput,
  ) {
    this.stopped = new Promise<never>((_, reject) => (this.stop = reject));
    this.stopped.catch(() => undefined);
    started.onFailure((error) => this.stop(error));
    this.ready = started.service.then(async (service) => {
      await new Promise<void>((resolve, reject) => {
        service
          .open(
            file,
            proxy(() => resolve()),
          )
          .catch(reject);
      });
      return service;
    });
    this.ready.catch(() => undefined);
  }

  get isClosed(): boolean {
    return this.closed;
  }

  callService<T>(op: (service: Remote<EngineService>) => Promise<T>): Promise<T> {
    if (this.closed) return Promise.reject(new Error(closedMessage));
    return Promise.race([this.ready.then(op), this.stopped]);
  }

  terminate(): void {
    if (this.closed) return;
    this.closed = true;
    this.started.worker.terminate();
    this.stop(new Error(closedMessage));
  }
}
