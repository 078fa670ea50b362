// Writes the compress list as one ZIP: DEFLATE level 6, CRC-32, UTF-8 flag for non-ASCII names,
// no folder entries, no data descriptors, no ZIP64. fflate writes each entry's records; entries are
// written one by one (so that workers can share them out) and laid end to end here, and this
// module guards what the format can hold.
import { zipSync, type DeflateOptions, type Zippable } from "fflate";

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

/** One entry as fflate wrote it: local header, name and data; central header and name. */
export interface ZipPiece {
  /** Local header, name and compressed data. */
  local: Uint8Array;
  /** Central header and name; its local-header offset is set when the pieces are laid out. */
  central: Uint8Array;
}

const LOCAL_HEADER = 30;
const CENTRAL_HEADER = 46;
const END_RECORD = 22;
const PROTO = "__proto__";
/** A stand-in of the same byte length: fflate gathers entries in a plain object, where
 *  "__proto__" would set the prototype and the entry would vanish. */
const PROTO_STAND_IN = "_".repeat(PROTO.length);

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

/**
 * DEFLATE's hash table sized to the data (fflate allocates and clears it for every entry): small
 * files do not pay for a table made for large ones. The level is the same.
 */
function memFor(size: number): DeflateOptions["mem"] {
  return Math.max(0, Math.min(8, Math.ceil(Math.log2(Math.max(size, 1))) - 12)) as DeflateOptions["mem"];
}

/** Writes one entry; `mtime` is the time of writing, shared by every entry of one archive. */
export function zipPiece(name: string, data: Uint8Array, mtime: number, level: 6 = 6): ZipPiece {
  const input: Zippable = Object.create(null);
  input[name === PROTO ? PROTO_STAND_IN : name] = data;
  const one = zipSync(input, { level, mem: memFor(data.length), mtime });
  const view = new DataView(one.buffer, one.byteOffset, one.byteLength);
  const end = one.length - END_RECORD;
  const centralSize = view.getUint32(end + 12, true);
  const centralAt = view.getUint32(end + 16, true);
  const piece = { local: one.subarray(0, centralAt), central: one.slice(centralAt, centralAt + centralSize) };
  if (name === PROTO) {
    const bytes = new TextEncoder().encode(PROTO);
    piece.local.set(bytes, LOCAL_HEADER);
    piece.central.set(bytes, CENTRAL_HEADER);
  }
  return piece;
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
