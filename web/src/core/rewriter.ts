// Writes a copy of a ZIP whose names are UTF-8 (bit 11 set) while every entry's data,
// CRC-32, sizes, times and attributes stay as they were. The copy is a list of new header
// blocks and references into the source; nothing of the data is read here.
import {
  EXTRA_UNICODE_PATH,
  EXTRA_ZIP64,
  SIG_CENTRAL,
  SIG_DESCRIPTOR,
  SIG_END,
  SIG_LOCAL,
  iterateExtraFields,
  readU16,
  readU32,
  type CentralDirectory,
  type CentralDirectoryEntry,
  type RangeReader,
} from "./centralDirectory";

export interface DataRef {
  offset: number;
  length: number;
}

export type RewritePart = Uint8Array | DataRef;

export interface RewriteResult {
  parts: RewritePart[];
  skipped: string[];
}

export type SkipTest = (name: string, entry: CentralDirectoryEntry) => boolean;

export const ZIP64_SOURCE_ERROR = "ZIP64 archives (over 4 GB or 65,535 files) are not supported yet.";
export const ZIP64_OUTPUT_ERROR = "Output would need ZIP64 (over 4 GB or 65,535 files).";
export const INCOMPLETE_DIRECTORY_ERROR = "Damaged archive: the central directory could not be read completely.";
export function badLocalHeaderError(index: number): string {
  return `Damaged archive: bad local header for entry ${index}.`;
}
export function nameTooLongError(index: number): string {
  return `Name of entry ${index} is longer than 65,535 bytes in UTF-8.`;
}

const FLAG_UTF8 = 0x0800;
const FLAG_DESCRIPTOR = 0x0008;
const MAX_U16 = 0xffff;
const MAX_U32 = 0xffffffff;

export function writeU16(bytes: Uint8Array, position: number, value: number): void {
  bytes[position] = value & 0xff;
  bytes[position + 1] = (value >>> 8) & 0xff;
}

export function writeU32(bytes: Uint8Array, position: number, value: number): void {
  const low32 = value >>> 0; // `>>> 0` keeps only the low 32 bits, also for values beyond them
  writeU16(bytes, position, low32 & 0xffff);
  writeU16(bytes, position + 2, low32 >>> 16);
}

export function concatBytes(blocks: readonly Uint8Array[]): Uint8Array {
  let total = 0;
  for (const b of blocks) total += b.length;
  const out = new Uint8Array(total);
  let p = 0;
  for (const b of blocks) {
    out.set(b, p);
    p += b.length;
  }
  return out;
}

export function dropUnicodePathFields(extra: Uint8Array): Uint8Array {
  const kept: Uint8Array[] = [];
  for (const field of iterateExtraFields(extra)) {
    if (field.id !== EXTRA_UNICODE_PATH) kept.push(extra.subarray(field.start, field.end));
  }
  return concatBytes(kept);
}

function hasZip64Field(extra: Uint8Array): boolean {
  for (const field of iterateExtraFields(extra)) if (field.id === EXTRA_ZIP64) return true;
  return false;
}

const encoder = new TextEncoder();

export async function rewriteWithUtf8Names(
  read: RangeReader,
  directory: CentralDirectory,
  names: readonly string[],
  skip: SkipTest = () => false,
): Promise<RewriteResult> {
  if (directory.zip64) throw new Error(ZIP64_SOURCE_ERROR);
  if (!directory.complete) throw new Error(INCOMPLETE_DIRECTORY_ERROR);
  const parts: RewritePart[] = [];
  const centralHeaders: Uint8Array[] = [];
  const skipped: string[] = [];
  let position = 0;
  let written = 0;

  for (const entry of directory.entries) {
    const name = names[entry.index] ?? "";
    if (skip(name, entry)) {
      skipped.push(name);
      continue;
    }
    const nameUtf8 = encoder.encode(name);
    if (nameUtf8.length > MAX_U16) throw new Error(nameTooLongError(entry.index));

    const local = await read(entry.localOffset, 30);
    if (readU32(local, 0) !== SIG_LOCAL) throw new Error(badLocalHeaderError(entry.index));
    const localNameLength = readU16(local, 26);
    const localExtraLength = readU16(local, 28);
    let newExtra: Uint8Array = new Uint8Array(0);
    let localZip64 = false;
    if (localExtraLength !== 0) {
      const localExtra = await read(entry.localOffset + 30 + localNameLength, localExtraLength);
      newExtra = dropUnicodePathFields(localExtra);
      localZip64 = hasZip64Field(localExtra);
    }

    const dataStart = entry.localOffset + 30 + localNameLength + localExtraLength;
    let dataLength = entry.compSize;
    if (entry.flags & FLAG_DESCRIPTOR) {
      const probe = await read(dataStart + entry.compSize, 4);
      const signed = readU32(probe, 0) === SIG_DESCRIPTOR;
      // With a ZIP64 field in the local header the descriptor carries 8-byte sizes.
      dataLength += (signed ? 4 : 0) + (localZip64 ? 20 : 12);
    }

    const header = new Uint8Array(30 + nameUtf8.length + newExtra.length);
    header.set(local.subarray(0, 30));
    writeU16(header, 6, readU16(local, 6) | FLAG_UTF8);
    writeU16(header, 26, nameUtf8.length);
    writeU16(header, 28, newExtra.length);
    header.set(nameUtf8, 30);
    header.set(newExtra, 30 + nameUtf8.length);
    parts.push(header, { offset: dataStart, length: dataLength });

    centralHeaders.push(buildCentralHeader(entry, nameUtf8, position));
    position += header.length + dataLength;
    written++;
    if (position > MAX_U32 || written > MAX_U16) throw new Error(ZIP64_OUTPUT_ERROR);
  }

  const central = concatBytes(centralHeaders);
  const end = new Uint8Array(22 + directory.comment.length);
  writeU32(end, 0, SIG_END);
  writeU16(end, 8, written);
  writeU16(end, 10, written);
  writeU32(end, 12, central.length);
  writeU32(end, 16, position);
  writeU16(end, 20, directory.comment.length);
  end.set(directory.comment, 22);
  parts.push(central, end);
  return { parts, skipped };
}

function buildCentralHeader(entry: CentralDirectoryEntry, nameUtf8: Uint8Array, localPosition: number): Uint8Array {
  const extra = dropUnicodePathFields(entry.extra);
  const out = new Uint8Array(46 + nameUtf8.length + extra.length + entry.comment.length);
  writeU32(out, 0, SIG_CENTRAL);
  writeU16(out, 4, entry.madeBy);
  writeU16(out, 6, entry.versionNeeded);
  writeU16(out, 8, entry.flags | FLAG_UTF8);
  writeU16(out, 10, entry.method);
  writeU16(out, 12, entry.modTime);
  writeU16(out, 14, entry.modDate);
  writeU32(out, 16, entry.crc);
  writeU32(out, 20, entry.compSize);
  writeU32(out, 24, entry.size);
  writeU16(out, 28, nameUtf8.length);
  writeU16(out, 30, extra.length);
  writeU16(out, 32, entry.comment.length);
  writeU16(out, 34, entry.diskStart);
  writeU16(out, 36, entry.internalAttr);
  writeU32(out, 38, entry.externalAttr);
  writeU32(out, 42, localPosition);
  out.set(nameUtf8, 46);
  out.set(extra, 46 + nameUtf8.length);
  out.set(entry.comment, 46 + nameUtf8.length + extra.length);
  return out;
}
