// Writes a name map as one ZIP in workers: each entry is compressed by whichever worker is free,
// the page only hands out files and lays the finished records end to end. The page's thread never
// holds a file's compression, so it answers input throughout.
import { checkZipLimits, entryOrder, layOutZip } from "./zip";
import type { PieceReply, PieceRequest } from "./workerMessages";

export interface CompressProgress {
  files: number;
  totalFiles: number;
  bytes: number;
  totalBytes: number;
}

/** The part of a Worker the run needs. */
export interface PieceWorker {
  postMessage(message: PieceRequest, transfer: Transferable[]): void;
  onmessage: ((event: MessageEvent<PieceReply>) => void) | null;
  onerror: ((event: Event) => void) | null;
  terminate(): void;
}

export interface CompressOptions {
  startWorker: () => PieceWorker;
  workers: number;
  onProgress: (state: CompressProgress) => void;
  signal?: AbortSignal;
  /** The time of writing. */
  now?: number;
}

/** Files are sent in slices of at most this many bytes, each copied in its own task. */
const SLICE_BYTES = 8 << 20;
/** Files a worker holds at once: the next is there as soon as one ends. */
const IN_FLIGHT = 2;

export function compressWorkerCount(): number {
  const cores = typeof navigator !== "undefined" ? navigator.hardwareConcurrency || 2 : 2;
  return Math.max(1, Math.min(4, cores - 1));
}

export function startCompressWorker(): PieceWorker {
  return new Worker(new URL("compress-worker.js", document.baseURI), { type: "module" }) as unknown as PieceWorker;
}

const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

/** The archive as a Blob of type "application/zip"; rejects with the signal's reason when cancelled. */
export function compressInWorkers(files: ReadonlyMap<string, Uint8Array>, options: CompressOptions): Promise<Blob> {
  checkZipLimits(files);
  const names = entryOrder(files.keys());
  const mtime = options.now ?? Date.now();
  const locals: Blob[] = [];
  const localSizes: number[] = [];
  const centrals: Uint8Array[] = [];
  const progress: CompressProgress = {
    files: 0,
    totalFiles: names.length,
    bytes: 0,
    totalBytes: names.reduce((sum, name) => sum + files.get(name)!.length, 0),
  };
  const workers: PieceWorker[] = [];
  let next = 0;
  let ended = false;

  return new Promise<Blob>((resolve, reject) => {
    const end = (error: unknown, zip?: Blob) => {
      if (ended) return;
      ended = true;
      options.signal?.removeEventListener("abort", onAbort);
      for (const worker of workers) worker.terminate();
      if (zip) resolve(zip);
      else reject(error);
    };
    const report = () => {
      try {
        options.onProgress({ ...progress });
      } catch (error) {
        console.error("compress: progress:", error);
      }
    };
    const onAbort = () => end(options.signal!.reason);
    if (options.signal?.aborted) return onAbort();
    options.signal?.addEventListener("abort", onAbort);

    const send = async (worker: PieceWorker, index: number) => {
      const name = names[index]!;
      const data = files.get(name)!;
      const request = { index, name, size: data.length, mtime };
      if (data.length <= SLICE_BYTES) {
        // A copy of its own: a view's whole buffer would be cloned, and the list keeps its bytes.
        const chunk = data.slice();
        worker.postMessage({ ...request, offset: 0, chunk }, [chunk.buffer]);
        return;
      }
      for (let offset = 0; offset < data.length && !ended; offset += SLICE_BYTES) {
        const chunk = data.slice(offset, offset + SLICE_BYTES);
        worker.postMessage({ ...request, offset, chunk }, [chunk.buffer]);
        await nextTask();
      }
    };
    // Slices of one file go out over several tasks; the next file waits its turn behind them.
    const queues = new Map<PieceWorker, Promise<void>>();
    const hand = (worker: PieceWorker) => {
      if (ended || next >= names.length) return;
      const index = next++;
      const queued = (queues.get(worker) ?? Promise.resolve()).then(() => send(worker, index));
      queues.set(
        worker,
        queued.catch((error) => end(error)),
      );
    };
    const finish = () => {
      try {
        end(null, new Blob(layOutZip(locals, localSizes, centrals), { type: "application/zip" }));
      } catch (error) {
        end(error);
      }
    };
    report();
    if (names.length === 0) return finish();

    const count = Math.max(1, Math.min(options.workers, names.length));
    for (let w = 0; w < count; w++) {
      const worker = options.startWorker();
      workers.push(worker);
      worker.onerror = (event) => {
        event.preventDefault?.();
        end(new Error("the compress worker could not run"));
      };
      worker.onmessage = ({ data: reply }) => {
        if (ended) return;
        if ("error" in reply) return end(new Error(reply.error));
        locals[reply.index] = reply.local;
        localSizes[reply.index] = reply.localSize;
        centrals[reply.index] = reply.central;
        progress.files += 1;
        progress.bytes += files.get(names[reply.index]!)!.length;
        report();
        if (progress.files === names.length) finish();
        else hand(worker);
      };
      for (let i = 0; i < IN_FLIGHT; i++) hand(worker);
    }
  });
}
