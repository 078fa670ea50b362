// Writes the compress list as one ZIP: DEFLATE level 6, CRC-32, UTF-8 flag for non-ASCII names,
// no folder entries, no ZIP64. fflate lays the archive out; this module guards what the format can hold.
import { zipSync, type Zippable } from "fflate";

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

const PROTO = "__proto__";

/**
 * Builds the ZIP of a name map (first appearance keeps its place, the map's value is the bytes).
 * Entry order is the order of an object's keys: index-like names ascending, then the rest as added.
 */
export function writeZip(files: ReadonlyMap<string, Uint8Array>, level: 6 = 6): Uint8Array {
  const encoder = new TextEncoder();
  if (files.size > ZIP_LIMITS.entries) throw new ZipLimitError("entries");
  for (const [name, data] of files) {
    if (encoder.encode(name).length > ZIP_LIMITS.nameBytes) throw new ZipLimitError("nameBytes");
    if (data.length >= ZIP_LIMITS.bytes) throw new ZipLimitError("bytes");
  }

  // fflate gathers entries in a plain object, where "__proto__" would set the prototype and the
  // entry would vanish. It goes in under a stand-in of the same byte length, renamed afterwards.
  let standIn: string | null = null;
  if (files.has(PROTO)) {
    for (let i = 0; standIn === null; i++) {
      const candidate = `__proto_${i}`.slice(-PROTO.length).padStart(PROTO.length, "_");
      if (!files.has(candidate)) standIn = candidate;
    }
  }
  const input: Zippable = Object.create(null);
  for (const [name, data] of files) input[name === PROTO ? (standIn as string) : name] = data;

  let zip: Uint8Array;
  try {
    zip = zipSync(input, { level });
  } catch (error) {
    // An archive past 4 GiB cannot even be allocated in one piece.
    if (error instanceof RangeError) throw new ZipLimitError("bytes");
    throw error;
  }
  if (zip.length >= ZIP_LIMITS.bytes) throw new ZipLimitError("bytes");
  if (standIn !== null) renameEntry(zip, encoder.encode(standIn), encoder.encode(PROTO));
  return zip;
}

/** Rewrites one stored name in place, in its central header and its local header (same byte length). */
function renameEntry(zip: Uint8Array, from: Uint8Array, to: Uint8Array): void {
  const view = new DataView(zip.buffer, zip.byteOffset, zip.byteLength);
  const end = zip.length - 22;
  const count = view.getUint16(end + 10, true);
  let at = view.getUint32(end + 16, true);
  for (let i = 0; i < count; i++) {
    const nameLength = view.getUint16(at + 28, true);
    const next = at + 46 + nameLength + view.getUint16(at + 30, true) + view.getUint16(at + 32, true);
    const name = zip.subarray(at + 46, at + 46 + nameLength);
    if (name.length === from.length && name.every((b, j) => b === from[j])) {
      zip.set(to, at + 46);
      zip.set(to, view.getUint32(at + 42, true) + 30);
      return;
    }
    at = next;
  }
}
