// Writes a name map as one ZIP in workers: runs of consecutive entries go to whichever worker is
// free, their bytes lent (moved, not copied) and given back, and the page only lays the finished
// runs end to end. The page's thread neither copies nor compresses a file, so it answers input
// throughout.
import type { CompressItem } from "./items";
import { checkZipLimits, entryOrder, layOutZip } from "./zip";
import { READY, type RunReply, type RunRequest } from "./workerMessages";

export interface CompressProgress {
  files: number;
  totalFiles: number;
  bytes: number;
  totalBytes: number;
}

/** The part of a Worker the run needs. */
export interface RunWorker {
  postMessage(message: RunRequest, transfer: Transferable[]): void;
  onmessage: ((event: MessageEvent<RunReply | typeof READY>) => void) | null;
  onerror: ((event: Event) => void) | null;
  terminate(): void;
}

export interface CompressOptions {
  startWorker: () => RunWorker;
  workers: number;
  onProgress: (state: CompressProgress) => void;
  signal?: AbortSignal;
  /** The time of writing. */
  now?: number;
}

/** A run ends after this many bytes or files: few messages and Blobs, yet progress every so often. */
const RUN_BYTES = 4 << 20;
const RUN_FILES = 64;
/** Runs a worker holds at once: the next is there as soon as one ends. */
const IN_FLIGHT = 2;

export function compressWorkerCount(): number {
  const cores = typeof navigator !== "undefined" ? navigator.hardwareConcurrency || 2 : 2;
  return Math.max(1, Math.min(8, cores - 1));
}

export function startCompressWorker(): RunWorker {
  return new Worker(new URL("compress-worker.js", document.baseURI), { type: "module" }) as unknown as RunWorker;
}

/** Consecutive entries cut into runs, as [first, end) index pairs. */
export function cutRuns(sizes: readonly number[]): Array<[number, number]> {
  const runs: Array<[number, number]> = [];
  let first = 0;
  let bytes = 0;
  for (let i = 0; i < sizes.length; i++) {
    bytes += sizes[i]!;
    if (bytes >= RUN_BYTES || i + 1 - first >= RUN_FILES) {
      runs.push([first, i + 1]);
      first = i + 1;
      bytes = 0;
    }
  }
  if (first < sizes.length) runs.push([first, sizes.length]);
  return runs;
}

/** Gives each item a buffer of its own, whole, so that lending it moves nothing else. */
function ownBuffers(items: readonly CompressItem[]): void {
  const seen = new Set<ArrayBufferLike>();
  for (const item of items) {
    if (item.data.length !== item.size) {
      // Lent to a worker that died with it: writing on would silently store an empty entry.
      throw new Error(`${item.name}: its bytes are no longer held; add the file again`);
    }
    const { data } = item;
    if (data.byteOffset !== 0 || data.byteLength !== data.buffer.byteLength || seen.has(data.buffer)) {
      item.data = data.slice();
    }
    seen.add(item.data.buffer);
  }
}

export interface CompressRun {
  /** The archive as a Blob of type "application/zip"; rejects with the signal's reason when cancelled. */
  zip: Promise<Blob>;
  /** Every lent file is back in its item and every worker has ended. */
  settled: Promise<void>;
}

export function compressInWorkers(files: ReadonlyMap<string, CompressItem>, options: CompressOptions): CompressRun {
  const names = entryOrder(files.keys());
  const items = names.map((name) => files.get(name)!);
  const sizes = items.map((item) => item.size);
  checkZipLimits(names, sizes);
  ownBuffers(items);
  const runs = cutRuns(sizes);
  const mtime = options.now ?? Date.now();
  const locals: Blob[] = [];
  const localSizes: number[][] = [];
  const centrals: Uint8Array[][] = [];
  const progress: CompressProgress = {
    files: 0,
    totalFiles: names.length,
    bytes: 0,
    totalBytes: sizes.reduce((sum, size) => sum + size, 0),
  };
  let next = 0;
  let done = 0;
  let ended = false;
  let settle!: () => void;
  const settled = new Promise<void>((resolve) => (settle = resolve));
  /** Runs each worker holds; a worker ends once the run is over and it holds none. */
  const holding = new Map<RunWorker, number>();
  const retire = (worker: RunWorker) => {
    if (!ended || (holding.get(worker) ?? 0) > 0) return;
    worker.terminate();
    holding.delete(worker);
    if (holding.size === 0) settle();
  };

  const zip = new Promise<Blob>((resolve, reject) => {
    const end = (error: unknown, zip?: Blob) => {
      if (ended) return;
      ended = true;
      options.signal?.removeEventListener("abort", onAbort);
      // Workers holding lent files end when they give them back.
      for (const worker of [...holding.keys()]) retire(worker);
      if (holding.size === 0) settle();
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

    const hand = (worker: RunWorker) => {
      if (ended || next >= runs.length) return;
      const run = next++;
      const [first, stop] = runs[run]!;
      const lent = items.slice(first, stop).map((item) => item.data);
      holding.set(worker, (holding.get(worker) ?? 0) + 1);
      worker.postMessage(
        { run, names: names.slice(first, stop), files: lent, mtime },
        lent.map((data) => data.buffer as ArrayBuffer),
      );
    };
    const finish = () => {
      try {
        end(null, new Blob(layOutZip(locals, localSizes.flat(), centrals.flat()), { type: "application/zip" }));
      } catch (error) {
        end(error);
      }
    };
    report();
    if (runs.length === 0) return finish();

    const count = Math.max(1, Math.min(options.workers, runs.length));
    for (let w = 0; w < count; w++) {
      const worker = options.startWorker();
      holding.set(worker, 0);
      worker.onerror = (event) => {
        event.preventDefault?.();
        holding.set(worker, 0);
        end(new Error("the compress worker could not run"));
        retire(worker);
      };
      worker.onmessage = ({ data: reply }) => {
        // Files are lent only to a worker that has loaded: one that fails to load takes none along.
        if (reply === READY) {
          for (let i = 0; i < IN_FLIGHT; i++) hand(worker);
          return;
        }
        const [first, stop] = runs[reply.run]!;
        for (let i = first; i < stop; i++) items[i]!.data = reply.files[i - first]!;
        holding.set(worker, holding.get(worker)! - 1);
        if (ended) return retire(worker);
        if ("error" in reply) {
          end(new Error(reply.error));
          return retire(worker);
        }
        locals[reply.run] = reply.local;
        localSizes[reply.run] = reply.localSizes;
        centrals[reply.run] = reply.centrals;
        progress.files += stop - first;
        for (let i = first; i < stop; i++) progress.bytes += sizes[i]!;
        report();
        if (++done === runs.length) finish();
        else hand(worker);
      };
    }
  });
  return { zip, settled };
}
