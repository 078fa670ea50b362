// Writes archive entries into a chosen folder through the File System Access interface, never
// outside it and never over anything that is already there. The data comes from one walk of the
// archive in archive order, a chunk at a time: no entry is held whole, whatever its size. Several
// files are written at once (each one's chunks in order), so the interface's per-file round
// trips overlap; names are still decided in archive order.
import { pathSegments } from "../core/listing";
import { classifyFailure, type EntryFailure, type FailureReason } from "./outcomes";
import {
  claimFile,
  foldName,
  markFilled,
  removeEmptyFolders,
  runNames,
  type RunFolder,
  type RunNames,
} from "./runNames";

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
  /** The kind of the failure, where the engine says it (see `FailureReason`). */
  reason?: string | null;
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
  /** Files written whole. */
  files: number;
  /** Entries given up (see `WriteResult.failed`). */
  failed: number;
  totalFiles: number;
  bytes: number;
  totalBytes: number;
}

export interface WriteResult<T extends ExtractableItem = ExtractableItem> {
  written: number;
  /** Entries that were not blocked yet could not be written, each with its reason (the first few thousand). */
  failed: EntryFailure[];
  /** How many failed in all. */
  failedCount: number;
  /** Items left out because their path could climb out of the folder or name a stream. */
  unwritable: T[];
  cancelled: boolean;
  /** Why the walk of the archive stopped before its end, when it did. */
  stopped: FailureReason | null;
}

/** Failures kept by name; the rest are only counted. */
const MAX_FAILURE_RECORDS = 5000;
/** Files written lately, kept by place: a check that fails after a file's end takes that file away. */
const MAX_RECENT_FILES = 65536;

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
  place: RunFolder;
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
    const { folder, name, place } = claim;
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
      return { folder, name, place, stream: await handle.createWritable() };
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

/** Why an entry was given up: the run was cancelled, or the entry failed (text and reason). */
type Stop = typeof CANCELLED | { text: string; reason: FailureReason };

/** One entry being written: its chunks queue up until its writer takes them. */
interface EntryJob {
  ordinal: number;
  path: string;
  segments: readonly string[];
  chunks: { bytes: Uint8Array; held: HeldBatch; reader: EntryReader }[];
  /** Every chunk has arrived. */
  ended: boolean;
  /** Why the entry cannot be finished (its data failed, or the walk stopped before its end). */
  failure: Stop | null;
  wake: (() => void) | null;
  /** Its writer has ended: later chunks have nowhere to go. */
  done: boolean;
}

/** Marks an entry given up because the run was cancelled, not because of the entry. */
const CANCELLED = Symbol("cancelled");

// Where each wanted entry stands.
const PENDING = 0;
const WRITING = 1;
const WRITTEN = 2;
const FAILED = 3;

function isStop(value: unknown): value is Exclude<Stop, typeof CANCELLED> {
  return typeof value === "object" && value !== null && "text" in value && "reason" in value;
}

function stopOf(text: unknown, reason?: unknown): Exclude<Stop, typeof CANCELLED> {
  return { text: text instanceof Error ? text.message : String(text), reason: classifyFailure(text, reason) };
}

/**
 * Writes every item that is not blocked into `target`, in archive order. An item that cannot be
 * written is given up with its reason and the run goes on; a file whose data fails a check, even
 * after its end, is taken away. When `signal` aborts, the files being written are taken away and
 * the run ends: what is left are whole files only. Folders the run made and left empty are taken
 * away. `targetIsNew` says the caller has just made `target`, so it holds nothing that a name
 * could meet.
 */
export async function writeEntries<T extends ExtractableItem>(
  target: FileSystemDirectoryHandle,
  items: readonly T[],
  source: EntrySource,
  progress: (state: WriteProgress) => void,
  signal?: AbortSignal,
  targetIsNew = false,
): Promise<WriteResult<T>> {
  const wanted: { item: T; segments: string[] }[] = [];
  const unwritable: T[] = [];
  // Engine position → place in `wanted`.
  const byIndex = new Map<number, number>();
  let totalFiles = 0;
  let totalBytes = 0;
  for (const item of items) {
    if (item.blocked) continue;
    totalFiles += 1;
    const segments = writtenSegments(item.entry.path);
    if (!isWritablePath(segments)) {
      unwritable.push(item);
      continue;
    }
    byIndex.set(item.file.index, wanted.length);
    wanted.push({ item, segments });
    totalBytes += item.file.size ?? 0;
  }
  const state: WriteProgress = { files: 0, failed: 0, totalFiles, bytes: 0, totalBytes };
  const result: WriteResult<T> = {
    written: 0,
    failed: [],
    failedCount: 0,
    unwritable,
    cancelled: false,
    stopped: null,
  };
  if (wanted.length === 0) return result;

  const standing = new Uint8Array(wanted.length);
  // Files written lately by place in `wanted`, oldest first.
  const recent = new Map<number, OpenFile>();
  const fail = (ordinal: number, reason: FailureReason) => {
    if (standing[ordinal] === FAILED) return;
    if (standing[ordinal] === WRITTEN) state.files -= 1;
    standing[ordinal] = FAILED;
    state.failed += 1;
    if (result.failed.length < MAX_FAILURE_RECORDS)
      result.failed.push({ path: wanted[ordinal]!.item.entry.path, reason });
  };

  const positions = [...byIndex.keys()];
  // Several walks at once where the source offers them and no two of their names could meet.
  const parts = source.streamParts && !pathsMeet(wanted.map((w) => w.segments)) ? source.streamParts(positions) : null;
  const readers = parts && parts.length > 0 ? parts : [source.streamEntries(positions)];
  const names = runNames(target, targetIsNew);
  const running = new Map<EntryJob, Promise<void>>();
  const jobs = new Map<number, EntryJob>();
  const maxOpenFiles = MAX_OPEN_FILES * readers.length;
  const maxHeldBytes = MAX_HELD_BYTES * readers.length;
  let heldBytes = 0;
  // A walk that failed stops the others; why it failed.
  let walkFailure = null as Exclude<Stop, typeof CANCELLED> | null;
  const halted = () => walkFailure !== null || (signal?.aborted ?? false);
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

  /** A check failed after the entry's data had all come: its file must not stay looking whole. */
  async function failLate(ordinal: number, stop: Exclude<Stop, typeof CANCELLED>): Promise<void> {
    const job = jobs.get(ordinal);
    if (job && !job.done) {
      job.failure ??= stop;
      wakeJob(job);
      return;
    }
    if (standing[ordinal] !== WRITTEN) return;
    const file = recent.get(ordinal);
    recent.delete(ordinal);
    console.warn(`extract: failed ${wanted[ordinal]!.item.entry.path}: ${stop.text}`);
    fail(ordinal, stop.reason);
    report();
    if (file) await file.folder.removeEntry(file.name).catch(() => undefined);
  }

  async function write(job: EntryJob): Promise<void> {
    let file: OpenFile | null = null;
    standing[job.ordinal] = WRITING;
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
      // A check that failed while the file was being closed.
      if (job.failure !== null) {
        await file.folder.removeEntry(file.name).catch(() => undefined);
        throw job.failure;
      }
      standing[job.ordinal] = WRITTEN;
      markFilled(file.place);
      recent.set(job.ordinal, file);
      if (recent.size > MAX_RECENT_FILES) recent.delete(recent.keys().next().value!);
      file = null;
      state.files += 1;
      report();
    } catch (error) {
      if (file) await discard(file);
      if (error === CANCELLED) {
        standing[job.ordinal] = PENDING;
      } else {
        // Anything but the entry's own failure came from the folder: making, writing, closing.
        const stop = isStop(error) ? error : { text: String(error), reason: "disk" as const };
        console.warn(`extract: failed ${job.path}: ${stop.text}`);
        fail(job.ordinal, stop.reason);
        report();
      }
    } finally {
      job.done = true;
      for (const chunk of job.chunks.splice(0)) drop(chunk.held, chunk.reader);
      running.delete(job);
      jobs.delete(job.ordinal);
      nudge();
    }
  }

  /** Reads one walk to its end, handing each entry's chunks to its writer. */
  async function consume(reader: EntryReader): Promise<void> {
    // The entry whose chunks are arriving now.
    let current = null as { index: number; job: EntryJob } | null;
    try {
      for (let batch = await reader.next(); batch; batch = await reader.next()) {
        const held: HeldBatch = { batch, users: 1 };
        heldBytes += batch.data.byteLength;
        for (const piece of batch.entries) {
          if (halted()) break;
          const ordinal = byIndex.get(piece.index);
          if (ordinal === undefined) continue;
          const path = wanted[ordinal]!.item.entry.path;
          if (piece.error !== null && current?.index !== piece.index && standing[ordinal] !== PENDING) {
            // A check over the entry's whole data, failed after its end.
            await failLate(ordinal, stopOf(piece.error, piece.reason));
            continue;
          }
          if (piece.first && current?.index !== piece.index) {
            current = null;
            if (piece.error !== null) {
              console.warn(`extract: failed ${path}: ${piece.error}`);
              fail(ordinal, stopOf(piece.error, piece.reason).reason);
              report();
              continue;
            }
            await roomFor(() => running.size < maxOpenFiles);
            if (halted()) break;
            const job: EntryJob = {
              ordinal,
              path,
              segments: wanted[ordinal]!.segments,
              chunks: [],
              ended: false,
              failure: null,
              wake: null,
              done: false,
            };
            jobs.set(ordinal, job);
            running.set(job, write(job));
            current = { index: piece.index, job };
          }
          if (current?.index !== piece.index) continue;
          const job = current.job;
          if (piece.error !== null) {
            job.failure ??= stopOf(piece.error, piece.reason);
            current = null;
          } else {
            if (piece.end > piece.start && !job.done) {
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
      walkFailure ??= stopOf(error, (error as { reason?: unknown } | null)?.reason);
      console.warn(`extract: the walk stopped: ${String(error)}`);
      nudge();
    } finally {
      // This walk is over: its entry still waiting for data never gets it.
      if (current && !current.job.ended && current.job.failure === null) {
        current.job.failure = signal?.aborted
          ? CANCELLED
          : (walkFailure ?? { text: "The entry's data ended early", reason: "damaged" });
        wakeJob(current.job);
      }
    }
  }

  try {
    await Promise.all(readers.map(consume));
  } finally {
    // The walks are over (done, cancelled or failed): an entry still waiting for data never gets it.
    for (const job of running.keys()) {
      if (!job.ended && job.failure === null) job.failure = signal?.aborted ? CANCELLED : (walkFailure ?? CANCELLED);
      wakeJob(job);
    }
    await Promise.all(running.values());
    signal?.removeEventListener("abort", nudge);
    if (halted()) await Promise.all(readers.map((reader) => reader.cancel().catch(() => undefined)));
  }
  result.cancelled = signal?.aborted ?? false;
  if (!result.cancelled) {
    // Entries the walks never reached: the walk stopped first, or the archive had no such entry.
    const why = walkFailure?.reason ?? "other";
    for (let ordinal = 0; ordinal < wanted.length; ordinal++) if (standing[ordinal] === PENDING) fail(ordinal, why);
    result.stopped = walkFailure?.reason ?? null;
  }
  await removeEmptyFolders(names);
  result.written = state.files;
  result.failedCount = state.failed;
  report();
  return result;
}
