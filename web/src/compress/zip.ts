// Writes the compress list as one ZIP: DEFLATE level 6, CRC-32, UTF-8 flag for non-ASCII names,
// no folder entries, no data descriptors, no ZIP64. Entries are written one by one (so that workers
// can share them out) and laid end to end here, and this module guards what the format can hold.
// On this thread fflate deflates; the workers use the browser's own DEFLATE where it has one.
import { deflateSync, type DeflateOptions } from "fflate";
import CRC32 from "crc-32";

export const ZIP_LIMITS = {
  /** Entries a ZIP without ZIP64 records can count. */
  entries: 0xffff,
  /** Byte length of one stored name. */
  nameBytes: 0xffff,
  /** Sizes and offsets are 32-bit fields. */
  bytes: 2 ** 32,
} as const;

export type ZipLimit = "entries" | "nameBytes" | "bytes";

/** A list the format cannot hold; writing it anyway would give a silently damaged ZIP. */
export class ZipLimitError extends Error {
  constructor(readonly limit: ZipLimit) {
    super(`ZIP limit exceeded: ${limit}`);
    this.name = "ZipLimitError";
  }
}

/** One entry's records: local header, name and data; central header and name. */
export interface ZipPiece {
  /** Local header, name and compressed data. */
  local: Uint8Array;
  /** Central header and name; its local-header offset is set when the pieces are laid out. */
  central: Uint8Array;
}

const LOCAL_HEADER = 30;
const CENTRAL_HEADER = 46;
const END_RECORD = 22;
const DEFLATE = 8;
const UTF8_NAMES = 0x0800;

/**
 * The order entries are written in: the order of an object's keys, as the format of the name map
 * has always been written (index-like names ascending, then the rest as first added).
 */
export function entryOrder(names: Iterable<string>): string[] {
  const keys: Record<string, true> = Object.create(null);
  for (const name of names) keys[name] = true;
  return Object.keys(keys);
}

/** Refuses, before any work, a list the format cannot hold whatever the compression gives. */
export function checkZipLimits(names: readonly string[], sizes: readonly number[]): void {
  if (names.length > ZIP_LIMITS.entries) throw new ZipLimitError("entries");
  const encoder = new TextEncoder();
  for (const name of names) {
    // A UTF-8 name is at most three bytes per UTF-16 unit: most names need no encoding to know.
    if (name.length * 3 > ZIP_LIMITS.nameBytes && encoder.encode(name).length > ZIP_LIMITS.nameBytes) {
      throw new ZipLimitError("nameBytes");
    }
  }
  if (sizes.some((size) => size >= ZIP_LIMITS.bytes)) throw new ZipLimitError("bytes");
}

/** MS-DOS time (low half) and date (high half) of `mtime` in local time, seconds halved. */
export function dosDateTime(mtime: number): number {
  const date = new Date(mtime);
  const year = date.getFullYear() - 1980;
  if (!(year >= 0 && year <= 119)) throw new Error("date not in range 1980-2099");
  return (
    ((year << 25) |
      ((date.getMonth() + 1) << 21) |
      (date.getDate() << 16) |
      (date.getHours() << 11) |
      (date.getMinutes() << 5) |
      (date.getSeconds() >> 1)) >>>
    0
  );
}

/** What both headers of one entry say about it. */
export interface EntryFacts {
  name: string;
  crc: number;
  packedSize: number;
  size: number;
  /** `dosDateTime` of the time of writing. */
  dosTime: number;
}

/** The local header and name, and the central header and name (its offset still 0), of an entry. */
export function entryHeaders(entry: EntryFacts): { local: Uint8Array; central: Uint8Array } {
  const name = new TextEncoder().encode(entry.name);
  if (name.length > ZIP_LIMITS.nameBytes) throw new Error("filename too long");
  // Any character outside ASCII takes more UTF-8 bytes than UTF-16 units.
  const flags = name.length !== entry.name.length ? UTF8_NAMES : 0;
  const local = new Uint8Array(LOCAL_HEADER + name.length);
  const central = new Uint8Array(CENTRAL_HEADER + name.length);
  const write = (view: DataView, at: number) => {
    view.setUint16(at, 20, true); // version needed: 2.0
    view.setUint16(at + 2, flags, true);
    view.setUint16(at + 4, DEFLATE, true);
    view.setUint32(at + 6, entry.dosTime, true);
    view.setUint32(at + 10, entry.crc >>> 0, true);
    view.setUint32(at + 14, entry.packedSize, true);
    view.setUint32(at + 18, entry.size, true);
    view.setUint16(at + 22, name.length, true);
  };
  const lv = new DataView(local.buffer);
  lv.setUint32(0, 0x04034b50, true);
  write(lv, 4);
  local.set(name, LOCAL_HEADER);
  const cv = new DataView(central.buffer);
  cv.setUint32(0, 0x02014b50, true);
  cv.setUint16(4, 20, true); // made by: 2.0, MS-DOS
  write(cv, 6);
  central.set(name, CENTRAL_HEADER);
  return { local, central };
}

/**
 * DEFLATE's hash table sized to the data (fflate allocates and clears it for every entry): small
 * files do not pay for a table made for large ones. The level is the same.
 */
function memFor(size: number): DeflateOptions["mem"] {
  return Math.max(0, Math.min(8, Math.ceil(Math.log2(Math.max(size, 1))) - 12)) as DeflateOptions["mem"];
}

/** Raw DEFLATE at level 6 on this thread. */
export function deflateRawSync(data: Uint8Array, level: 6 = 6): Uint8Array {
  return deflateSync(data, { level, mem: memFor(data.length) });
}

/** CRC-32 (the ZIP polynomial) of `data`, unsigned. */
export function crc32(data: Uint8Array): number {
  return CRC32.buf(data) >>> 0;
}

/** Writes one entry; `mtime` is the time of writing, shared by every entry of one archive. */
export function zipPiece(name: string, data: Uint8Array, mtime: number, level: 6 = 6): ZipPiece {
  const packed = deflateRawSync(data, level);
  const headers = entryHeaders({
    name,
    crc: crc32(data),
    packedSize: packed.length,
    size: data.length,
    dosTime: dosDateTime(mtime),
  });
  const local = new Uint8Array(headers.local.length + packed.length);
  local.set(headers.local);
  local.set(packed, headers.local.length);
  return { local, central: headers.central };
}

/**
 * The whole archive from its pieces in entry order, as parts to join: every local record, then
 * the central headers with their offsets, then the end record. `localSizes[i]` is the byte length
 * of piece i's local record (which may already have left for a Blob).
 */
export function layOutZip<T>(
  locals: readonly T[],
  localSizes: readonly number[],
  centrals: readonly Uint8Array[],
): Array<T | Uint8Array> {
  let offset = 0;
  const directory = new Uint8Array(centrals.reduce((sum, c) => sum + c.length, 0) + END_RECORD);
  const view = new DataView(directory.buffer);
  let at = 0;
  for (let i = 0; i < centrals.length; i++) {
    if (offset >= ZIP_LIMITS.bytes) throw new ZipLimitError("bytes");
    directory.set(centrals[i]!, at);
    view.setUint32(at + 42, offset, true);
    at += centrals[i]!.length;
    offset += localSizes[i]!;
  }
  // The directory's offset and the end record's fields are 32-bit as well.
  if (offset + at >= ZIP_LIMITS.bytes) throw new ZipLimitError("bytes");
  view.setUint32(at, 0x06054b50, true);
  view.setUint16(at + 8, centrals.length, true);
  view.setUint16(at + 10, centrals.length, true);
  view.setUint32(at + 12, at, true);
  view.setUint32(at + 16, offset, true);
  return [...locals, directory];
}

/**
 * Builds the ZIP of a name map (first appearance keeps its place, the map's value is the bytes) on
 * the calling thread. The page writes its archives in workers (`compressInWorkers`) from the same
 * pieces.
 */
export function writeZip(files: ReadonlyMap<string, Uint8Array>, level: 6 = 6, now = Date.now()): Uint8Array {
  const names = entryOrder(files.keys());
  checkZipLimits(
    names,
    names.map((name) => files.get(name)!.length),
  );
  const pieces = names.map((name) => zipPiece(name, files.get(name)!, now, level));
  const parts = layOutZip(
    pieces.map((p) => p.local),
    pieces.map((p) => p.local.length),
    pieces.map((p) => p.central),
  );
  const size = parts.reduce((sum, part) => sum + part.length, 0);
  const zip = new Uint8Array(size);
  let at = 0;
  for (const part of parts) {
    zip.set(part, at);
    at += part.length;
  }
  return zip;
}
