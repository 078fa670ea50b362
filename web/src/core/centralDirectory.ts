// Reads a ZIP's central directory through ranged reads (tail, directory, never entry data),
// keeping every name as its stored bytes, and the two views taken over it: listing records
// for the raw-directory inspection and the overlapping-data check.
import type { ListingEntry } from "./listing";
import { toPosixPath } from "./listing";

/** Yields the archive's bytes from `offset`, at most `length`; fewer at its end, none past it. */
export type RangeReader = (offset: number, length: number) => Promise<Uint8Array>;

export interface ExtraField {
  id: number;
  data: Uint8Array;
  start: number;
  end: number;
}

export interface CentralDirectoryEntry {
  index: number;
  madeBy: number;
  versionNeeded: number;
  flags: number;
  method: number;
  modTime: number;
  modDate: number;
  crc: number;
  compSize: number;
  size: number;
  diskStart: number;
  internalAttr: number;
  externalAttr: number;
  /** Position of the local header in the file as read (directory shift included); may be negative. */
  localOffset: number;
  nameBytes: Uint8Array;
  extra: Uint8Array;
  comment: Uint8Array;
  utf8: boolean;
  unicodePath: string | null;
  encrypted: boolean;
  zip64: boolean;
}

export interface CentralDirectory {
  entries: CentralDirectoryEntry[];
  comment: Uint8Array;
  zip64: boolean;
  /**
   * False when the walk stopped short of the directory's stated size or a limit cut it.
   * Such a directory must never be rewritten: the copy would silently lose entries.
   */
  complete: boolean;
  /** Where the directory's own records lie in the file, so the bytes outside them can be told. */
  layout?: DirectoryLayout;
}

/** Byte ranges [start, end) of the records around the entries, as found in the file. */
export interface DirectoryLayout {
  directoryStart: number;
  directoryEnd: number;
  /** The ZIP64 end record, and its locator, when the directory is ZIP64; else null. */
  zip64Record: { start: number; end: number } | null;
  zip64Locator: { start: number; end: number } | null;
  /** The end record with its comment, cut at the end of the file. */
  endRecordStart: number;
  endRecordEnd: number;
}

// Record signatures (little-endian) and extra-field ids, shared with the rewriter.
export const SIG_LOCAL = 0x04034b50;
export const SIG_CENTRAL = 0x02014b50;
export const SIG_END = 0x06054b50;
export const SIG_DESCRIPTOR = 0x08074b50;
export const SIG_ZIP64_LOCATOR = 0x07064b50;
export const SIG_ZIP64_END = 0x06064b50;
export const EXTRA_ZIP64 = 0x0001;
export const EXTRA_UNICODE_PATH = 0x7075;
const END_RECORD_LENGTH = 22;
const MAX_TAIL = END_RECORD_LENGTH + 0xffff;
const MAX_DIRECTORY_BYTES = 256 * 1024 * 1024;
const CENTRAL_HEADER_LENGTH = 46;
export const DEFAULT_ENTRY_CAP = 200_000;

// A byte past the end of the bytes at hand reads as 0, so short reads never match a signature.
export function readU16(bytes: Uint8Array, position: number): number {
  return (bytes[position] ?? 0) | ((bytes[position + 1] ?? 0) << 8);
}

export function readU32(bytes: Uint8Array, position: number): number {
  return readU16(bytes, position) + readU16(bytes, position + 2) * 0x10000;
}

export function readU64(bytes: Uint8Array, position: number): number {
  return readU32(bytes, position) + readU32(bytes, position + 4) * 0x100000000;
}

export function* iterateExtraFields(block: Uint8Array): Generator<ExtraField> {
  let position = 0;
  while (block.length - position >= 4) {
    const id = readU16(block, position);
    const length = readU16(block, position + 2);
    const end = Math.min(position + 4 + length, block.length);
    yield { id, data: block.slice(position + 4, end), start: position, end };
    position += 4 + length;
  }
}

const strictUtf8 = new TextDecoder("utf-8", { fatal: true });

export async function readCentralDirectory(
  read: RangeReader,
  size: number,
  cap: number = DEFAULT_ENTRY_CAP,
): Promise<CentralDirectory | null> {
  if (size < END_RECORD_LENGTH) return null;
  const tailLength = Math.min(size, MAX_TAIL);
  const tailStart = size - tailLength;
  const tail = await read(tailStart, tailLength);

  let endPos = -1;
  for (let p = tailLength - END_RECORD_LENGTH; p >= 0; p--) {
    if (tail[p] === 0x50 && readU32(tail, p) === SIG_END) {
      endPos = p;
      break;
    }
  }
  if (endPos < 0) return null;

  let total = readU16(tail, endPos + 10);
  let dirSize = readU32(tail, endPos + 12);
  let dirOffset = readU32(tail, endPos + 16);
  const commentLength = readU16(tail, endPos + 20);
  const comment = tail.slice(endPos + 22, Math.min(endPos + 22 + commentLength, tail.length));
  // The directory ends where the record after it begins.
  let dirEnd = tailStart + endPos;
  let zip64 = false;
  let zip64Record: DirectoryLayout["zip64Record"] = null;
  let zip64Locator: DirectoryLayout["zip64Locator"] = null;

  if (dirSize === 0xffffffff || dirOffset === 0xffffffff || total === 0xffff) {
    const locatorPos = endPos - 20;
    if (locatorPos < 0 || readU32(tail, locatorPos) !== SIG_ZIP64_LOCATOR) return null;
    const recordOffset = readU64(tail, locatorPos + 8);
    const record = await read(recordOffset, 56);
    if (readU32(record, 0) !== SIG_ZIP64_END) return null;
    total = readU64(record, 32);
    dirSize = readU64(record, 40);
    dirOffset = readU64(record, 48);
    dirEnd = recordOffset;
    zip64 = true;
    // 12 bytes of signature and size, then as many as its size field says.
    zip64Record = { start: recordOffset, end: Math.min(recordOffset + 12 + readU64(record, 4), size) };
    zip64Locator = { start: tailStart + locatorPos, end: tailStart + locatorPos + 20 };
  }

  // Bytes in front of the archive (a self-extractor's stub) or cut from it shift every offset.
  let dirStart = dirOffset;
  let shift = 0;
  const expectedStart = dirEnd - dirSize;
  if (expectedStart >= 0 && expectedStart !== dirOffset) {
    const probe = await read(expectedStart, 4);
    if (readU32(probe, 0) === SIG_CENTRAL) {
      dirStart = expectedStart;
      shift = expectedStart - dirOffset;
    }
  }
  if (dirStart < 0 || dirStart + dirSize > size) return null;

  const readLength = Math.min(dirSize, MAX_DIRECTORY_BYTES);
  const dir = await read(dirStart, readLength);
  const limit = Math.min(cap, total === 0 ? cap : total);
  const entries: CentralDirectoryEntry[] = [];
  let position = 0;
  while (
    dir.length - position >= CENTRAL_HEADER_LENGTH &&
    entries.length < limit &&
    readU32(dir, position) === SIG_CENTRAL
  ) {
    const entry = readCentralHeader(dir, position, entries.length, shift);
    if (entry.zip64) zip64 = true;
    entries.push(entry);
    position +=
      CENTRAL_HEADER_LENGTH + readU16(dir, position + 28) + readU16(dir, position + 30) + readU16(dir, position + 32);
  }
  const complete = readLength === dirSize && position === dirSize;
  const layout: DirectoryLayout = {
    directoryStart: dirStart,
    directoryEnd: dirStart + dirSize,
    zip64Record,
    zip64Locator,
    endRecordStart: tailStart + endPos,
    endRecordEnd: Math.min(tailStart + endPos + 22 + commentLength, size),
  };
  return { entries, comment, zip64, complete, layout };
}

// Most entries have no extra field or comment: one empty array serves them all. The rest are
// views into the directory's one buffer: a copy each would cost a million small buffers in a
// large archive.
const noBytes = new Uint8Array(0);

/** The bytes of `dir` from `start` to `end` (cut at its end), as a view; the shared empty array when none. */
function viewOf(dir: Uint8Array, start: number, end: number): Uint8Array {
  const from = Math.min(start, dir.length);
  const to = Math.min(end, dir.length);
  return to > from ? dir.subarray(from, to) : noBytes;
}

function readCentralHeader(dir: Uint8Array, p: number, index: number, shift: number): CentralDirectoryEntry {
  const nameLength = readU16(dir, p + 28);
  const extraLength = readU16(dir, p + 30);
  const commentLength = readU16(dir, p + 32);
  const nameStart = p + CENTRAL_HEADER_LENGTH;
  const extraStart = nameStart + nameLength;
  const commentStart = extraStart + extraLength;
  const nameBytes = viewOf(dir, nameStart, extraStart);
  const extra = viewOf(dir, extraStart, commentStart);
  const comment = viewOf(dir, commentStart, commentStart + commentLength);
  const flags = readU16(dir, p + 8);

  let compSize = readU32(dir, p + 20);
  let size = readU32(dir, p + 24);
  let offset = readU32(dir, p + 42);
  let zip64 = false;
  let unicodePath: string | null = null;
  // The fields walked in place, as iterateExtraFields gives them, without a copy of each.
  for (let at = 0; extra.length - at >= 4; at += 4 + readU16(extra, at + 2)) {
    const id = readU16(extra, at);
    if (id !== EXTRA_ZIP64 && id !== EXTRA_UNICODE_PATH) continue;
    const data = extra.subarray(at + 4, Math.min(at + 4 + readU16(extra, at + 2), extra.length));
    if (id === EXTRA_ZIP64) {
      zip64 = true;
      // Only the header fields that overflowed take room in the data, in this fixed order.
      let q = 0;
      if (size === 0xffffffff) {
        size = readU64(data, q);
        q += 8;
      }
      if (compSize === 0xffffffff) {
        compSize = readU64(data, q);
        q += 8;
      }
      if (offset === 0xffffffff) {
        offset = readU64(data, q);
      }
    } else if (data.length > 5 && data[0] === 1) {
      try {
        unicodePath = strictUtf8.decode(data.subarray(5));
      } catch {
        // Not UTF-8: keep whatever an earlier field gave.
      }
    }
  }

  return {
    index,
    madeBy: readU16(dir, p + 4),
    versionNeeded: readU16(dir, p + 6),
    flags,
    method: readU16(dir, p + 10),
    modTime: readU16(dir, p + 12),
    modDate: readU16(dir, p + 14),
    crc: readU32(dir, p + 16),
    compSize,
    size,
    diskStart: readU16(dir, p + 34),
    internalAttr: readU16(dir, p + 36),
    externalAttr: readU32(dir, p + 38),
    localOffset: offset + shift,
    nameBytes,
    extra,
    comment,
    utf8: (flags & 0x0800) !== 0,
    unicodePath,
    encrypted: (flags & 0x0001) !== 0,
    zip64,
  };
}

/** Unix file types of a symbolic link, FIFO, character device, block device and socket. */
const linkOrDeviceModes: ReadonlySet<number> = new Set([0xa000, 0x1000, 0x2000, 0x6000, 0xc000]);

/** Links, and devices, FIFOs and sockets, by a Unix maker's mode: none of them is plain data once written out. */
export function isLinkOrDeviceMode(entry: CentralDirectoryEntry): boolean {
  const mode = entry.madeBy >>> 8 === 3 ? entry.externalAttr >>> 16 : 0;
  return linkOrDeviceModes.has(mode & 0xf000);
}

/**
 * The directory's records as listing entries. For the inspection alone (`forInspection`), each
 * carries its directory index and no CRC text, which no rule reads.
 */
export function toListingEntries(
  directory: CentralDirectory,
  names: readonly string[],
  forInspection = false,
): ListingEntry[] {
  return directory.entries.map((entry) => {
    const name = names[entry.index] ?? "";
    const record: ListingEntry = {
      rawPath: name,
      path: toPosixPath(name),
      isDir: name.endsWith("/"),
      size: entry.size,
      packedSize: entry.compSize,
      modified: null,
      encrypted: entry.encrypted,
      crc: forInspection ? null : entry.crc.toString(16).toUpperCase().padStart(8, "0"),
      method: String(entry.method),
      attributes: null,
      isSymlink: isLinkOrDeviceMode(entry),
      linkTarget: null,
    };
    if (forInspection) record.index = entry.index;
    return record;
  });
}

/**
 * Indices of the entries whose stored span (local header fixed part + name + data) overlaps
 * another's, each once, in the order the sweep first meets them. One sort and one pass.
 */
export function overlappingEntries(directory: CentralDirectory): number[] {
  const entries = directory.entries;
  const n = entries.length;
  const starts = new Float64Array(n);
  const ends = new Float64Array(n);
  let sorted = true;
  for (let i = 0; i < n; i++) {
    const e = entries[i]!;
    starts[i] = e.localOffset;
    ends[i] = e.localOffset + 30 + e.nameBytes.length + e.compSize;
    if (i > 0 && starts[i]! < starts[i - 1]!) sorted = false;
  }
  // Writers lay entries out in directory order, so the sort is usually skipped.
  const order = sorted ? identityOrder(n) : sortByStart(starts);

  const seen = new Uint8Array(n);
  const result: number[] = [];
  const add = (i: number) => {
    if (!seen[i]) {
      seen[i] = 1;
      result.push(i);
    }
  };
  // -Infinity rather than -1: a negative shift can put a span before position 0.
  let farthestEnd = -Infinity;
  let farthest = -1;
  for (let k = 0; k < n; k++) {
    const i = order[k]!;
    if (starts[i]! < farthestEnd) {
      add(i);
      add(farthest);
    }
    if (ends[i]! > farthestEnd) {
      farthestEnd = ends[i]!;
      farthest = i;
    }
  }
  return result;
}

function identityOrder(n: number): Uint32Array {
  const order = new Uint32Array(n);
  for (let i = 0; i < n; i++) order[i] = i;
  return order;
}

/** Indices ordered by start, equal starts in index order. */
function sortByStart(starts: Float64Array): Uint32Array {
  const n = starts.length;
  let min = Infinity;
  let max = -Infinity;
  let integral = true;
  for (let i = 0; i < n; i++) {
    const s = starts[i]!;
    if (s < min) min = s;
    if (s > max) max = s;
    if (!Number.isInteger(s)) integral = false;
  }
  const indexRange = 2 ** Math.max(1, Math.ceil(Math.log2(n + 1)));
  // Start and index packed into one exact double sort natively, far faster than a comparator.
  if (integral && (max - min + 1) * indexRange <= Number.MAX_SAFE_INTEGER) {
    const keys = new Float64Array(n);
    for (let i = 0; i < n; i++) keys[i] = (starts[i]! - min) * indexRange + i;
    keys.sort();
    const order = new Uint32Array(n);
    for (let k = 0; k < n; k++) order[k] = keys[k]! % indexRange;
    return order;
  }
  const order = identityOrder(n);
  order.sort((a, b) => starts[a]! - starts[b]! || a - b);
  return order;
}

export function findOverlaps(directory: CentralDirectory, names: readonly string[]): string[] {
  const result = new Set<string>();
  for (const i of overlappingEntries(directory)) result.add(names[directory.entries[i]!.index] ?? "");
  return [...result];
}

/** A RangeReader over bytes already in memory; offsets outside them read nothing. */
export function bytesRangeReader(bytes: Uint8Array): RangeReader {
  return async (offset, length) => {
    if (!(offset >= 0) || offset >= bytes.length || !(length > 0)) return new Uint8Array(0);
    return bytes.slice(offset, Math.min(bytes.length, offset + length));
  };
}
