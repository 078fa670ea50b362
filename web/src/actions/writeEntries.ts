// Writes archive entries into a chosen folder through the File System Access interface, never
// outside it and never over anything that is already there. The data comes from one walk of the
// archive in archive order, a chunk at a time: no entry is held whole, whatever its size. Several
// files are written at once (each one's chunks in order), so the interface's per-file round
// trips overlap; names are still decided in archive order.
import { pathSegments } from "../core/listing";
import { claimFile, foldName, runNames, type RunNames } from "./runNames";

/** What extraction needs of a `ResultItem`: its path, its blocked flag and its engine position. */
export interface ExtractableItem {
  entry: { path: string };
  blocked: boolean;
  file: { index: number; size?: number };
}

/** A piece of an entry's data in a batch (see the engine's `EntryBatch`). */
export interface EntryPiece {
  index: number;
  start: number;
  end: number;
  first: boolean;
  last: boolean;
  error: string | null;
}

export interface EntryBatchLike {
  data: Uint8Array;
  entries: readonly EntryPiece[];
}

/** One walk over the wanted entries: batches in archive order, then null. */
export interface EntryReader {
  next(): Promise<EntryBatchLike | null>;
  cancel(): Promise<void>;
  /** A batch whose bytes are no longer needed: its buffer may be used again. */
  release?(batch: EntryBatchLike): void;
}

export interface EntrySource {
  streamEntries(positions: readonly number[]): EntryReader;
  /**
   * Several walks that together give these positions, each over a contiguous run of them, to be
   * read at once; null when one walk is best.
   */
  streamParts?(positions: readonly number[]): EntryReader[] | null;
}

export interface WriteProgress {
  files: number;
  totalFiles: number;
  bytes: number;
  totalBytes: number;
}

export interface WriteResult {
  written: number;
  cancelled: boolean;
}

/**
 * The segments a file is written under: a "." segment names the folder it stands in, so it is
 * dropped (archives made with `tar -cf x.tar .` name every entry "./…").
 */
export function writtenSegments(path: string): string[] {
  return pathSegments(path).filter((s) => s !== ".");
}

/** ".." could climb out of the folder; ":" names a stream or a drive on Windows. */
export function isWritablePath(segments: readonly string[]): boolean {
  return segments.length > 0 && segments.every((s) => s !== "." && s !== ".." && !s.includes(":"));
}

/** A file being written: its folder and name (to take it away again) and its stream. */
interface OpenFile {
  folder: FileSystemDirectoryHandle;
  name: string;
  stream: FileSystemWritableFileStream;
}

/**
 * A create that finds its name taken: the desktop window creates files exclusively and says so
 * with these, when a file appeared between the name test and the create.
 */
const NAME_TAKEN = new Set(["NoModificationAllowedError", "TypeMismatchError"]);
/** Creates refused one after another before the entry is given up (a folder gone bad, not names). */
const MAX_REFUSED_CREATES = 64;
/** Files being written at once, and the batch bytes held for them: writes overlap, memory stays flat. */
const MAX_OPEN_FILES = 16;
const MAX_HELD_BYTES = 32 * 1024 * 1024;

/** The entry's file under the first free name, created empty and opened for writing. */
async function openEntryFile(names: RunNames, segments: readonly string[]): Promise<OpenFile> {
  let from = 1;
  let refused = 0;
  for (;;) {
    const claim = await claimFile(names, segments, from);
    const { folder, name } = claim;
    from = claim.k + 1;
    let handle: FileSystemFileHandle;
    try {
      handle = await folder.getFileHandle(name, { create: true });
      // A browser hands back a file that another writer made in between: leave it alone.
      if ((await handle.getFile()).size > 0) continue;
    } catch (error) {
      if (!(error instanceof DOMException && NAME_TAKEN.has(error.name)) || ++refused >= MAX_REFUSED_CREATES)
        throw error;
      continue;
    } finally {
      claim.created();
    }
    try {
      return { folder, name, stream: await handle.createWritable() };
    } catch (error) {
      await folder.removeEntry(name).catch(() => undefined);
      throw error;
    }
  }
}

/**
 * Whether two of these paths could meet on one name (the same file, or a file where another's
 * folder goes, on a file system that folds case and forms). Names are decided in the order they
 * are asked for: walks read at once must never ask for such a pair.
 */
export function pathsMeet(paths: readonly (readonly string[])[]): boolean {
  const files = new Set<string>();
  const folders = new Set<string>();
  for (const segments of paths) {
    let key = "";
    for (let i = 0; i < segments.length; i++) {
      key += (i > 0 ? "\0" : "") + foldName(segments[i]!);
      if (i < segments.length - 1) {
        if (files.has(key)) return true;
        folders.add(key);
      }
    }
    if (files.has(key) || folders.has(key)) return true;
    files.add(key);
  }
  return false;
}

/** The file is ours and unfinished: take it away rather than leave a partial copy behind. */
async function discard(file: OpenFile): Promise<void> {
  await file.stream.abort().catch(() => undefined);
  await file.folder.removeEntry(file.name).catch(() => undefined);
}

/** A batch as long as any of its bytes wait to be written. */
interface HeldBatch {
  batch: EntryBatchLike;
  users: number;
}

/** One entry being written: its chunks queue up until its writer takes them. */
interface EntryJob {
  path: string;
  segments: readonly string[];
  chunks: { bytes: Uint8Array; held: HeldBatch; reader: EntryReader }[];
  /** Every chunk has arrived. */
  ended: boolean;
  /** Why the entry cannot be finished (its data failed, or the walk stopped before its end). */
  failure: unknown;
  wake: (() => void) | null;
}

/** Marks an entry given up because the run was cancelled, not because of the entry. */
const CANCELLED = Symbol("cancelled");

/**
 * Writes every item that is not blocked into `target`, in archive order. An item that cannot be
 * written is passed over and the run goes on. When `signal` aborts, the files being written are
 * taken away and the run ends: what is left are whole files only. `targetIsNew` says the caller
 * has just made `target`, so it holds nothing that a name could meet.
 */
export async function writeEntries(
  target: FileSystemDirectoryHandle,
  items: readonly ExtractableItem[],
  source: EntrySource,
  progress: (state: WriteProgress) => void,
  signal?: AbortSignal,
  targetIsNew = false,
): Promise<WriteResult> {
  const wanted = items.filter((item) => !item.blocked);
  const byIndex = new Map<number, { item: ExtractableItem; segments: string[] }>();
  let totalBytes = 0;
  for (const item of wanted) {
    const segments = writtenSegments(item.entry.path);
    if (!isWritablePath(segments)) continue;
    byIndex.set(item.file.index, { item, segments });
    totalBytes += item.file.size ?? 0;
  }
  const state: WriteProgress = { files: 0, totalFiles: wanted.length, bytes: 0, totalBytes };
  if (byIndex.size === 0) return { written: 0, cancelled: false };

  const positions = [...byIndex.keys()];
  // Several walks at once where the source offers them and no two of their names could meet.
  const parts =
    source.streamParts && !pathsMeet([...byIndex.values()].map((w) => w.segments))
      ? source.streamParts(positions)
      : null;
  const readers = parts && parts.length > 0 ? parts : [source.streamEntries(positions)];
  const names = runNames(target, targetIsNew);
  const running = new Map<EntryJob, Promise<void>>();
  const maxOpenFiles = MAX_OPEN_FILES * readers.length;
  const maxHeldBytes = MAX_HELD_BYTES * readers.length;
  let heldBytes = 0;
  // A walk that failed stops the others.
  let stopped = false;
  const halted = () => stopped || (signal?.aborted ?? false);
  // The walks wait here for room (fewer open files, fewer held bytes), a cancel or a failure.
  const waiting: (() => void)[] = [];
  const nudge = () => {
    for (const wake of waiting.splice(0)) wake();
  };
  const roomFor = async (fits: () => boolean) => {
    while (!fits() && !halted()) await new Promise<void>((resolve) => waiting.push(resolve));
  };
  signal?.addEventListener("abort", nudge);
  const wakeJob = (job: EntryJob) => {
    const wake = job.wake;
    job.wake = null;
    wake?.();
  };
  const drop = (held: HeldBatch, reader: EntryReader) => {
    if (--held.users > 0) return;
    heldBytes -= held.batch.data.byteLength;
    reader.release?.(held.batch);
    nudge();
  };
  const report = () => {
    try {
      progress({ ...state });
    } catch (error) {
      console.error("extract: progress:", error);
    }
  };

  async function write(job: EntryJob): Promise<void> {
    let file: OpenFile | null = null;
    try {
      file = await openEntryFile(names, job.segments);
      for (;;) {
        if (signal?.aborted) throw CANCELLED;
        if (job.failure !== null) throw job.failure;
        const chunk = job.chunks.shift();
        if (chunk) {
          try {
            await file.stream.write(chunk.bytes as Uint8Array<ArrayBuffer>);
          } finally {
            drop(chunk.held, chunk.reader);
          }
          state.bytes += chunk.bytes.length;
          report();
          continue;
        }
        if (job.ended) break;
        await new Promise<void>((resolve) => (job.wake = resolve));
      }
      await file.stream.close();
      file = null;
      state.files += 1;
      report();
    } catch (error) {
      if (file) await discard(file);
      if (error !== CANCELLED) console.warn(`extract: skipped ${job.path}: ${String(error)}`);
    } finally {
      for (const chunk of job.chunks.splice(0)) drop(chunk.held, chunk.reader);
      running.delete(job);
      nudge();
    }
  }

  /** Reads one walk to its end, handing each entry's chunks to its writer. */
  async function consume(reader: EntryReader): Promise<void> {
    // The entry whose chunks are arriving now.
    let current: { index: number; job: EntryJob } | null = null;
    try {
      for (let batch = await reader.next(); batch; batch = await reader.next()) {
        const held: HeldBatch = { batch, users: 1 };
        heldBytes += batch.data.byteLength;
        for (const piece of batch.entries) {
          if (halted()) break;
          const wantedEntry = byIndex.get(piece.index);
          if (!wantedEntry) continue;
          const path = wantedEntry.item.entry.path;
          if (piece.first) {
            current = null;
            if (piece.error !== null) {
              console.warn(`extract: skipped ${path}: ${piece.error}`);
              continue;
            }
            await roomFor(() => running.size < maxOpenFiles);
            if (halted()) break;
            const job: EntryJob = {
              path,
              segments: wantedEntry.segments,
              chunks: [],
              ended: false,
              failure: null,
              wake: null,
            };
            running.set(job, write(job));
            current = { index: piece.index, job };
          }
          if (current?.index !== piece.index) continue;
          const job = current.job;
          if (piece.error !== null) {
            job.failure = piece.error;
            current = null;
          } else {
            if (piece.end > piece.start) {
              held.users += 1;
              job.chunks.push({ bytes: batch.data.subarray(piece.start, piece.end), held, reader });
            }
            if (piece.last) {
              job.ended = true;
              current = null;
            }
          }
          wakeJob(job);
        }
        drop(held, reader);
        if (halted()) break;
        await roomFor(() => heldBytes <= maxHeldBytes);
      }
    } catch (error) {
      stopped = true;
      nudge();
      throw error;
    } finally {
      // This walk is over: its entry still waiting for data never gets it.
      if (current && !current.job.ended && current.job.failure === null) {
        current.job.failure = CANCELLED;
        wakeJob(current.job);
      }
    }
  }

  try {
    const walks = await Promise.allSettled(readers.map(consume));
    const failed = walks.find((walk) => walk.status === "rejected");
    if (failed) throw failed.reason;
  } finally {
    // The walks are over (done, cancelled or failed): an entry still waiting for data never gets it.
    for (const job of running.keys()) {
      if (!job.ended && job.failure === null) job.failure = CANCELLED;
      wakeJob(job);
    }
    await Promise.all(running.values());
    signal?.removeEventListener("abort", nudge);
    if (halted()) await Promise.all(readers.map((reader) => reader.cancel().catch(() => undefined)));
  }
  return { written: state.files, cancelled: signal?.aborted ?? false };
}
