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
export function fillSource(size: number, fill: (offset: number, into: Uint8Array) => number): SyncSource {
  let failure: string | null = null;
  let bytesRead = 0;
  return {
    size,
    get bytesRead() {
      return bytesRead;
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

/** A File or Blob read with FileReaderSync (workers only). */
export function blobSource(blob: Blob): SyncSource {
  const reader = new FileReaderSync();
  return syncSource(blob.size, (offset, length) => {
    return new Uint8Array(reader.readAsArrayBuffer(blob.slice(offset, offset + length)));
  });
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

// The engine asks for 1 MiB at a time; a synchronous request costs a round trip whatever its
// size, so reading straight on in requests of 1 MiB is several times slower than in 4–16 MiB.
const largestReadAhead = 16 << 20;

/**
 * Reads a file through `request` (the bytes from an offset, possibly fewer than asked for, none
 * at the end), asking for more than the engine wants while it reads straight on: the request
 * size doubles with each read that continues the last, up to 16 MiB, and drops back at a seek.
 * Only a read that continues the last is answered from the bytes read ahead: any other read
 * (a seek, a new operation from the archive's start) asks the file afresh.
 */
export function readAhead(
  size: number,
  request: (offset: number, length: number) => Uint8Array,
): (offset: number, into: Uint8Array) => number {
  let ahead = new Uint8Array(0);
  let aheadAt = 0;
  let nextAt = -1;
  let want = 0;
  return (offset: number, into: Uint8Array) => {
    const straightOn = offset === nextAt;
    if (!straightOn) ahead = new Uint8Array(0);
    want = straightOn ? Math.min(Math.max(want * 2, into.length), largestReadAhead) : into.length;
    let got = 0;
    while (got < into.length) {
      const at = offset + got;
      if (at >= aheadAt && at < aheadAt + ahead.length) {
        const take = Math.min(aheadAt + ahead.length - at, into.length - got);
        into.set(ahead.subarray(at - aheadAt, at - aheadAt + take), got);
        got += take;
        continue;
      }
      const length = Math.min(Math.max(want, into.length - got), size - at);
      if (length <= 0) break;
      const bytes = request(at, length);
      // An answer may hold less than was asked for (the shell sends at most 16 MiB at a time).
      if (bytes.length === 0) break;
      ahead = bytes;
      aheadAt = at;
    }
    nextAt = offset + got;
    return got;
  };
}

/** The window's ranged address, read with synchronous requests (workers only). */
export function rangedSource(archive: RangedArchive): SyncSource {
  const file: RangedArchive = archive.copy
    ? { kind: "ranged", url: archive.url, name: archive.name, size: archive.copy.sourceSize }
    : archive;
  const fill = readAhead(file.size, (offset, length) => rangedRequest(file, offset, length));
  return archive.copy ? copySource(archive.copy, fill) : fillSource(archive.size, fill);
}

/** A rewritten copy: its new bytes from memory, its stretches read from the file. */
export function copySource(copy: RangedCopy, fillFile: (offset: number, into: Uint8Array) => number): SyncSource {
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
  return fillSource(total, (offset, into) => {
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
  });
}

/** The source of an input inside a worker. */
export function workerSource(input: ArchiveInput): SyncSource {
  return isRangedArchive(input) ? rangedSource(input) : blobSource(input);
}
