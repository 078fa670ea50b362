// Where the engine reads an archive from, a slice at a time and synchronously (libarchive's
// callbacks cannot wait): a File through FileReaderSync, or the desktop window's ranged address
// of an emitted file through synchronous requests with a Range header. Nothing is copied whole.

import {
  isRangedArchive,
  rangedFailure,
  type ArchiveInput,
  type RangedArchive,
  type RangedCopy,
} from "../core/archiveInput";
import { concatBytes } from "../core/rewriter";

export {
  isRangedArchive,
  nameOfInput,
  rangedFailure,
  sizeOfInput,
  type ArchiveInput,
  type RangedArchive,
} from "../core/archiveInput";

/** What the engine calls: fill `view` from `offset`, answer the count (-1 on failure). */
export interface SyncSource {
  readonly size: number;
  read(view: Uint8Array, offset: number): number;
  error(): string;
  /** Bytes read so far (for progress). */
  readonly bytesRead: number;
  /** The text of a read that failed since the last `clearFailure`, or null. */
  readonly failure: string | null;
  clearFailure(): void;
  /** Called as each engine operation starts: a source that must read the file as it is now forgets what it kept. */
  startOperation?(): void;
  /** Where the last read ended. */
  readonly readEnd?: number;
  /** Takes bytes of the file read ahead elsewhere (by the page), to answer later reads from. */
  offer?(offset: number, bytes: Uint8Array): void;
}

/** The worker's synchronous file reader (not in the page's DOM types). */
declare class FileReaderSync {
  readAsArrayBuffer(blob: Blob): ArrayBuffer;
}

const unreadable = "The archive's file could not be read";

/**
 * Wraps a reader that fills `into` from `offset` and answers the count (fewer only where the file
 * ends sooner): counts bytes, keeps the failure text, never throws into the engine. The engine
 * hands a view of its own memory, so a reader that can fill it in place saves a copy per read.
 */
export function fillSource(
  size: number,
  fill: (offset: number, into: Uint8Array) => number,
  startOperation?: () => void,
): SyncSource {
  let failure: string | null = null;
  let bytesRead = 0;
  let readEnd = 0;
  return {
    size,
    startOperation,
    get bytesRead() {
      return bytesRead;
    },
    get readEnd() {
      return readEnd;
    },
    get failure() {
      return failure;
    },
    clearFailure() {
      failure = null;
    },
    read(view, offset) {
      try {
        const length = Math.min(view.length, size - offset);
        if (length <= 0) return 0;
        // The size was taken at the open: fewer bytes now means the file changed or went away.
        if (fill(offset, view.subarray(0, length)) < length)
          throw new Error("the file is shorter than when it was opened");
        bytesRead += length;
        readEnd = offset + length;
        return length;
      } catch (error) {
        failure = `${unreadable}: ${error instanceof Error ? error.message : String(error)}`;
        return -1;
      }
    },
    error: () => failure ?? unreadable,
  };
}

/** A reader that answers each slice as bytes of its own. */
export function syncSource(size: number, readSlice: (offset: number, length: number) => Uint8Array): SyncSource {
  return fillSource(size, (offset, into) => {
    const bytes = readSlice(offset, into.length);
    const count = Math.min(bytes.length, into.length);
    into.set(bytes.subarray(0, count));
    return count;
  });
}

/**
 * Runs each engine step of a queue so that a source read failing during the step is the step's
 * error, whatever the engine made of it: a format may end its walk quietly at a failed read (a
 * shorter list that looks whole), or name it as damage ("truncated gzip input").
 */
export function sourceChecked(
  queue: <T>(op: () => T | Promise<T>) => Promise<T>,
  source: () => SyncSource | null,
): <T>(op: () => T | Promise<T>) => Promise<T> {
  return (op) =>
    queue(async () => {
      source()?.clearFailure();
      source()?.startOperation?.();
      const check = () => {
        const failure = source()?.failure;
        if (failure) throw new Error(failure);
      };
      try {
        const result = await op();
        check();
        return result;
      } catch (error) {
        check();
        throw error;
      }
    });
}

/**
 * A File or Blob read with FileReaderSync (workers only). Each operation reads it afresh (see
 * `startOperation`): a picked file that changed on disk since is then refused, not answered
 * from an older read.
 */
export function blobSource(blob: Blob): SyncSource {
  const reader = new FileReaderSync();
  const reads = cachedReads(blob.size, (offset, length) => {
    return new Uint8Array(reader.readAsArrayBuffer(blob.slice(offset, offset + length)));
  });
  return fillSource(blob.size, reads.fill, reads.startOperation);
}

// A stalled source must end in an error rather than hang the engine for good.
const rangedTimeoutMs = 60_000;

/** One synchronous request for a stretch of the ranged address; the bytes it answered. */
function rangedRequest(archive: RangedArchive, offset: number, length: number): Uint8Array {
  const request = new XMLHttpRequest();
  request.open("GET", archive.url, false);
  request.responseType = "arraybuffer";
  request.timeout = rangedTimeoutMs;
  request.setRequestHeader("Range", `bytes=${offset}-${offset + length - 1}`);
  request.send();
  const body = request.response as ArrayBuffer | null;
  // A server that ignores the range answers the whole file: usable only from its start.
  if (request.status === 200 && offset === 0 && body) return new Uint8Array(body);
  if (request.status !== 206 || !body) {
    throw new Error(rangedFailure(request.status, request.getResponseHeader("Content-Type"), body));
  }
  const total = /\/(\d+)\s*$/.exec(request.getResponseHeader("Content-Range") ?? "")?.[1];
  if (total !== undefined && Number(total) !== archive.size) throw new Error("the file changed after it was opened");
  return new Uint8Array(body);
}

const MiB = 1 << 20;

/** How a source's reads are kept: the size of a kept block, of the largest request, of all kept. */
export interface ReadCacheLimits {
  blockBytes: number;
  largestRequest: number;
  keptBytes: number;
}

// A synchronous read costs a round trip whatever its size (a blob read in a worker, a ranged
// request of the window): few, large requests are what make a walk fast.
export const readCacheLimits: ReadCacheLimits = { blockBytes: MiB, largestRequest: 16 * MiB, keptBytes: 32 * MiB };

/** Reads through `cachedReads`: `fill` as `fillSource` takes it; `startOperation` as each operation starts. */
export interface CachedReads {
  fill(offset: number, into: Uint8Array): number;
  /**
   * The file may have changed since: the operation's first read is answered from kept bytes only
   * when it continues the last read (a walk that goes on where the last operation left it);
   * any other first read drops everything kept and reads the file as it is now.
   */
  startOperation(): void;
}

/**
 * Reads a file through `request` (the bytes from an offset, possibly fewer than asked for, none
 * at the end) a whole block at a time, and answers later reads from the blocks it keeps, seeks
 * included: a ZIP's walk jumps from header to header, each a few bytes after the last. While the
 * reads run on block after block, each request asks for twice as many blocks as the one before,
 * up to `largestRequest`; the least recently read blocks go once more than `keptBytes` are kept.
 */
export function cachedReads(
  size: number,
  request: (offset: number, length: number) => Uint8Array,
  limits: ReadCacheLimits = readCacheLimits,
): CachedReads {
  const { blockBytes } = limits;
  const largestRun = Math.max(1, Math.floor(limits.largestRequest / blockBytes));
  const keptBlocks = Math.max(largestRun, Math.floor(limits.keptBytes / blockBytes));
  // In the order last read: a Map keeps insertion order, so the first key is the oldest.
  let blocks = new Map<number, Uint8Array>();
  let nextBlock = -1;
  let run = 0;
  /** Where the last read ended, and whether the next read is an operation's first. */
  let lastEnd = -1;
  let firstOfOperation = false;

  const fetch = (first: number, wantedEnd: number): void => {
    const sequential = first === nextBlock;
    const needed = Math.ceil((wantedEnd - first * blockBytes) / blockBytes);
    const count = Math.min(largestRun, Math.max(needed, sequential ? run * 2 : 1));
    const start = first * blockBytes;
    const length = Math.min(count * blockBytes, size - start);
    const parts: Uint8Array[] = [];
    let got = 0;
    while (got < length) {
      // An answer may hold less than was asked for (the shell sends at most 16 MiB at a time).
      const bytes = request(start + got, length - got);
      if (bytes.length === 0) break;
      parts.push(bytes.length > length - got ? bytes.subarray(0, length - got) : bytes);
      got += Math.min(bytes.length, length - got);
      // A shorter answer (bytes read ahead elsewhere) that holds what is wanted and ends on a
      // block: the rest is asked for when it is wanted, perhaps answered the same way.
      if (got < length && start + got >= wantedEnd && got % blockBytes === 0) break;
    }
    const all = parts.length === 1 ? parts[0]! : concatBytes(parts);
    for (let i = 0; i * blockBytes < got; i++) {
      blocks.delete(first + i);
      blocks.set(first + i, all.subarray(i * blockBytes, Math.min(got, (i + 1) * blockBytes)));
    }
    for (const oldest of blocks.keys()) {
      if (blocks.size <= keptBlocks) break;
      blocks.delete(oldest);
    }
    const fetched = Math.max(1, Math.ceil(got / blockBytes));
    nextBlock = first + fetched;
    run = fetched;
  };

  return {
    fill(offset, into) {
      if (firstOfOperation) {
        firstOfOperation = false;
        if (offset !== lastEnd) {
          blocks = new Map();
          nextBlock = -1;
          run = 0;
        }
      }
      let got = 0;
      while (got < into.length && offset + got < size) {
        const at = offset + got;
        const index = Math.floor(at / blockBytes);
        let block = blocks.get(index);
        if (block) {
          blocks.delete(index);
          blocks.set(index, block);
        } else {
          fetch(index, offset + into.length);
          block = blocks.get(index);
          if (!block) break;
        }
        const from = at - index * blockBytes;
        const take = Math.min(block.length - from, into.length - got);
        // A block cut short before the file's end: the file is shorter than when it was opened.
        if (take <= 0) break;
        into.set(block.subarray(from, from + take), got);
        got += take;
        if (from + take === block.length && block.length < blockBytes) break;
      }
      lastEnd = offset + got;
      return got;
    },
    startOperation() {
      firstOfOperation = true;
    },
  };
}

/** Bytes of a file handed over ahead of the reads that want them, kept until read past. */
export interface OfferedBytes {
  offer(offset: number, bytes: Uint8Array): void;
  /** The offered bytes from `offset` on (at most `length`), or null when none start there. */
  take(offset: number, length: number): Uint8Array | null;
}

/**
 * Offered bytes kept for reads to come, the oldest let go once more than `limitBytes` are kept
 * (a walk may still look back, as a ZIP's does from its directory at the end to its start).
 */
export function offeredBytes(limitBytes = 40 * MiB): OfferedBytes {
  const chunks: { offset: number; bytes: Uint8Array }[] = [];
  let held = 0;
  return {
    offer(offset, bytes) {
      if (bytes.length === 0) return;
      chunks.push({ offset, bytes });
      held += bytes.length;
      while (held > limitBytes && chunks.length > 1) held -= chunks.shift()!.bytes.length;
    },
    take(offset, length) {
      const chunk = chunks.find((c) => c.offset <= offset && offset < c.offset + c.bytes.length);
      if (!chunk) return null;
      const from = offset - chunk.offset;
      return chunk.bytes.subarray(from, Math.min(chunk.bytes.length, from + length));
    },
  };
}

/** The window's ranged address, read with synchronous requests (workers only), afresh by each operation. */
export function rangedSource(archive: RangedArchive): SyncSource {
  const file: RangedArchive = archive.copy
    ? { kind: "ranged", url: archive.url, name: archive.name, size: archive.copy.sourceSize }
    : archive;
  // The page may hand over bytes it read in place: far cheaper than a request through the loader.
  const offered = offeredBytes();
  let confirmed = false;
  const reads = cachedReads(file.size, (offset, length) => {
    const ahead = offered.take(offset, length);
    if (!ahead) return rangedRequest(file, offset, length);
    // Those bytes come from the file as it was opened: once per operation the address confirms
    // that it is still there as it was, as the operation's own requests would have.
    if (!confirmed) rangedRequest(file, offset, 1);
    confirmed = true;
    return ahead;
  });
  // An operation that reads on from where the last one ended (the next step of a walk) reads the
  // file that one confirmed; any other asks the address again. A walk of a large entry takes
  // hundreds of steps, and a request costs milliseconds.
  let firstRead = false;
  let lastEnd = -1;
  const fill = (offset: number, into: Uint8Array): number => {
    if (firstRead && offset !== lastEnd) confirmed = false;
    firstRead = false;
    const got = reads.fill(offset, into);
    lastEnd = offset + got;
    return got;
  };
  const startOperation = () => {
    firstRead = true;
    reads.startOperation();
  };
  if (archive.copy) return copySource(archive.copy, fill, startOperation);
  return Object.assign(fillSource(archive.size, fill, startOperation), { offer: offered.offer });
}

/** A rewritten copy: its new bytes from memory, its stretches read from the file. */
export function copySource(
  copy: RangedCopy,
  fillFile: (offset: number, into: Uint8Array) => number,
  startOperation?: () => void,
): SyncSource {
  const lengthOf = (part: RangedCopy["parts"][number]) => (part instanceof Uint8Array ? part.length : part.length);
  const starts: number[] = [];
  let total = 0;
  for (const part of copy.parts) {
    starts.push(total);
    total += lengthOf(part);
  }
  // The part holding `offset`: the last whose start is at or before it.
  const partAt = (offset: number) => {
    let low = 0;
    let high = starts.length - 1;
    while (low < high) {
      const mid = (low + high + 1) >> 1;
      if (starts[mid]! <= offset) low = mid;
      else high = mid - 1;
    }
    return low;
  };
  return fillSource(
    total,
    (offset, into) => {
      let got = 0;
      for (let i = partAt(offset); got < into.length && i < copy.parts.length; i++) {
        const part = copy.parts[i]!;
        const from = offset + got - starts[i]!;
        const take = Math.min(lengthOf(part) - from, into.length - got);
        if (take <= 0) continue;
        const target = into.subarray(got, got + take);
        let count = take;
        if (part instanceof Uint8Array) target.set(part.subarray(from, from + take));
        else count = fillFile(part.offset + from, target);
        got += count;
        if (count < take) break;
      }
      return got;
    },
    startOperation,
  );
}

/** The source of an input inside a worker. */
export function workerSource(input: ArchiveInput): SyncSource {
  return isRangedArchive(input) ? rangedSource(input) : blobSource(input);
}
