// A small byte-level ZIP writer for layouts no ordinary tool makes: program stubs, fake end
// records in comments, ZIP64 records, Unicode Path fields, damaged headers, shared data.
import { crc32 } from "node:zlib";

export interface BuildEntry {
  name: Uint8Array | string;
  /** Stored (method 0) bytes; the CRC-32 is computed from them. */
  data?: Uint8Array | string;
  flags?: number;
  madeBy?: number;
  externalAttr?: number;
  localName?: Uint8Array | string;
  localExtra?: Uint8Array;
  centralExtra?: Uint8Array;
  comment?: Uint8Array | string;
  /** Writes a data descriptor after the data (sets bit 3): with or without its signature. */
  descriptor?: "signed" | "unsigned";
  /** The descriptor carries 8-byte sizes (as after a local ZIP64 field). */
  descriptor64?: boolean;
  /** Bytes written after the data that belong to no record (e.g. a stray descriptor signature). */
  trailer?: Uint8Array;
  /** Central-directory only: no local record is written, the header points here instead. */
  pointsAt?: { offset: number; compSize: number };
  /** 32-bit header values replaced by 0xFFFFFFFF with a ZIP64 field carrying the real ones. */
  zip64Fields?: Array<"size" | "compSize" | "offset">;
  /** Adds a ZIP64 field that carries no values (all header values ordinary). */
  emptyZip64Field?: boolean;
}

export interface BuildOptions {
  /** Bytes put in front of the archive; the stated offsets are not corrected for them. */
  prefix?: Uint8Array;
  comment?: Uint8Array | string;
  /** Writes the ZIP64 end record and locator; the end record carries 0xFFFF / 0xFFFFFFFF. */
  zip64End?: boolean;
  /** The total written in the end record (default: the number of entries). */
  total?: number;
  /** Indices of central headers whose signature is broken. */
  damagedCentral?: number[];
  /** Indices of local headers whose signature is broken. */
  damagedLocal?: number[];
}

export interface BuiltZip {
  bytes: Uint8Array;
  /** Where each local header begins in `bytes` (prefix included); -1 for pointsAt entries. */
  localOffsets: number[];
  /** Where each entry's data begins in `bytes`. */
  dataOffsets: number[];
  centralOffset: number;
}

const enc = new TextEncoder();
export const bytesOf = (v: Uint8Array | string | undefined): Uint8Array =>
  v === undefined ? new Uint8Array(0) : typeof v === "string" ? enc.encode(v) : v;

class Writer {
  private chunks: number[] = [];
  get length(): number {
    return this.chunks.length;
  }
  u16(v: number): this {
    this.chunks.push(v & 0xff, (v >>> 8) & 0xff);
    return this;
  }
  u32(v: number): this {
    return this.u16(v & 0xffff).u16(Math.floor(v / 0x10000) & 0xffff);
  }
  u64(v: number): this {
    return this.u32(v % 0x100000000).u32(Math.floor(v / 0x100000000));
  }
  bytes(b: Uint8Array): this {
    for (const x of b) this.chunks.push(x);
    return this;
  }
  out(): Uint8Array {
    return Uint8Array.from(this.chunks);
  }
}

export function extraField(id: number, data: Uint8Array, statedLength = data.length): Uint8Array {
  return new Writer().u16(id).u16(statedLength).bytes(data).out();
}

export function unicodePathField(path: string | Uint8Array, version = 1, nameCrc = 0): Uint8Array {
  const body = new Writer().bytes(Uint8Array.of(version)).u32(nameCrc).bytes(bytesOf(path)).out();
  return extraField(0x7075, body);
}

export function concat(...blocks: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(blocks.reduce((n, b) => n + b.length, 0));
  let p = 0;
  for (const b of blocks) {
    out.set(b, p);
    p += b.length;
  }
  return out;
}

export function buildZip(entries: BuildEntry[], options: BuildOptions = {}): BuiltZip {
  const w = new Writer();
  const prefix = options.prefix ?? new Uint8Array(0);
  const localOffsets: number[] = [];
  const dataOffsets: number[] = [];
  const stated: Array<{ offset: number; compSize: number; crc: number; size: number }> = [];

  entries.forEach((e, i) => {
    if (e.pointsAt) {
      localOffsets.push(-1);
      dataOffsets.push(-1);
      stated.push({ offset: e.pointsAt.offset, compSize: e.pointsAt.compSize, crc: 0, size: e.pointsAt.compSize });
      return;
    }
    const data = bytesOf(e.data);
    const crc = crc32(data);
    const flags = (e.flags ?? 0) | (e.descriptor ? 0x0008 : 0);
    const localName = bytesOf(e.localName ?? e.name);
    const localExtra = e.localExtra ?? new Uint8Array(0);
    localOffsets.push(prefix.length + w.length);
    stated.push({ offset: w.length, compSize: data.length, crc, size: data.length });
    w.u32(options.damagedLocal?.includes(i) ? 0x04034b51 : 0x04034b50)
      .u16(20)
      .u16(flags)
      .u16(0)
      .u16(0x6000)
      .u16(0x5821)
      .u32(crc)
      .u32(data.length)
      .u32(data.length)
      .u16(localName.length)
      .u16(localExtra.length)
      .bytes(localName)
      .bytes(localExtra);
    dataOffsets.push(prefix.length + w.length);
    w.bytes(data);
    if (e.descriptor === "signed") w.u32(0x08074b50);
    if (e.descriptor && e.descriptor64) w.u32(crc).u64(data.length).u64(data.length);
    else if (e.descriptor) w.u32(crc).u32(data.length).u32(data.length);
    if (e.trailer) w.bytes(e.trailer);
  });

  const centralOffset = w.length;
  entries.forEach((e, i) => {
    const s = stated[i]!;
    const name = bytesOf(e.name);
    const comment = bytesOf(e.comment);
    const big = new Set(e.zip64Fields ?? []);
    const z = new Writer();
    if (big.has("size")) z.u64(s.size);
    if (big.has("compSize")) z.u64(s.compSize);
    if (big.has("offset")) z.u64(s.offset);
    const zip64Extra = big.size || e.emptyZip64Field ? extraField(0x0001, z.out()) : new Uint8Array(0);
    const extra = concat(zip64Extra, e.centralExtra ?? new Uint8Array(0));
    const flags = (e.flags ?? 0) | (e.descriptor ? 0x0008 : 0);
    w.u32(options.damagedCentral?.includes(i) ? 0x02014b51 : 0x02014b50)
      .u16(e.madeBy ?? 0x0314)
      .u16(20)
      .u16(flags)
      .u16(0)
      .u16(0x6000)
      .u16(0x5821)
      .u32(s.crc)
      .u32(big.has("compSize") ? 0xffffffff : s.compSize)
      .u32(big.has("size") ? 0xffffffff : s.size)
      .u16(name.length)
      .u16(extra.length)
      .u16(comment.length)
      .u16(0)
      .u16(0)
      .u32(e.externalAttr ?? 0)
      .u32(big.has("offset") ? 0xffffffff : s.offset)
      .bytes(name)
      .bytes(extra)
      .bytes(comment);
  });
  const centralSize = w.length - centralOffset;
  const total = options.total ?? entries.length;
  if (options.zip64End) {
    const recordOffset = w.length;
    w.u32(0x06064b50).u64(44).u16(45).u16(45).u32(0).u32(0).u64(total).u64(total).u64(centralSize).u64(centralOffset);
    w.u32(0x07064b50).u32(0).u64(recordOffset).u32(1);
  }
  const comment = bytesOf(options.comment);
  w.u32(0x06054b50)
    .u16(0)
    .u16(0)
    .u16(options.zip64End ? 0xffff : total)
    .u16(options.zip64End ? 0xffff : total)
    .u32(options.zip64End ? 0xffffffff : centralSize)
    .u32(options.zip64End ? 0xffffffff : centralOffset)
    .u16(comment.length)
    .bytes(comment);
  return { bytes: concat(prefix, w.out()), localOffsets, dataOffsets, centralOffset: prefix.length + centralOffset };
}
