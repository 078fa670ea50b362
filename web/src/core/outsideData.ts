// Bytes of a ZIP that no listed entry, directory or end record accounts for: before the first
// entry (beyond a self-extractor's program stub), between entries, after the end record. Other
// extractors do read such bytes (7-Zip takes local headers that the directory never names, and a
// second ZIP joined in front of the first), so each such stretch is a finding, and what it holds
// is named: local entries by their names (and inspected like any entry), other archives and
// programs by their kind. Reads are ranged and batched; nothing is read twice. A tar's bytes past
// its end marker are read by the engine (in a compressed tar they lie in the unpacked stream);
// their finding is told here in the same words.
import {
  SIG_DESCRIPTOR,
  SIG_LOCAL,
  readCentralDirectory,
  readU16,
  readU32,
  readU64,
  type CentralDirectory,
  type CentralDirectoryEntry,
  type RangeReader,
} from "./centralDirectory";
import { makeFindings, type Finding } from "./findings";
import { inspect } from "./inspect";
import { toPosixPath, type ListingEntry } from "./listing";

export type RegionPlace = "before" | "between" | "after" | "after-marker" | "after-marker-unpacked";

/** A stretch [start, end) of the file that nothing listed accounts for. */
export interface OutsideRegion {
  start: number;
  end: number;
  place: RegionPlace;
}

export type HiddenKind = "zip-entry" | "tar-entry" | "7z" | "rar" | "xz" | "bzip2" | "gzip" | "cab" | "program";

/** Something recognised inside an outside region; a ZIP local or tar header carries its entry. */
export interface HiddenItem {
  offset: number;
  kind: HiddenKind;
  entry?: ListingEntry;
}

export interface OutsideData {
  regions: OutsideRegion[];
  items: HiddenItem[];
  /** Bytes of the regions not scanned for hidden items (past the scan budget). */
  unscanned: number;
}

/** Reads closer together than this are joined into one: fewer calls beat a few spare bytes. */
const MERGE_GAP = 256 * 1024;
const MAX_BLOCK = 16 * 1024 * 1024;
/** Room for the local name and extra block read with each header; a longer one is read again. */
const HEADER_ROOM = 30 + 512;
/** The most bytes of outside regions searched for hidden items, per archive. */
export const SCAN_BUDGET = 64 * 1024 * 1024;
const SCAN_CHUNK = 1024 * 1024;
/** Bytes read past each chunk, so a signature or small header across its end is seen whole. */
const SCAN_OVERLAP = 1024 + 64;
const MAX_ITEMS = 1000;
/** A shell-script stub longer than this is not taken as one. */
const MAX_SCRIPT_STUB = 1024 * 1024;
const APK_SIG_MAGIC = "APK Sig Block 42";

interface Range {
  start: number;
  end: number;
}

/**
 * Reads many small ranges, sorted by start, through few calls: neighbouring ranges share one
 * read. Yields each range's bytes (a view; fewer at the file's end) in the given order.
 */
async function readRanges(read: RangeReader, ranges: readonly Range[]): Promise<Uint8Array[]> {
  const out: Uint8Array[] = new Array(ranges.length);
  let i = 0;
  while (i < ranges.length) {
    const blockStart = Math.max(0, ranges[i]!.start);
    let blockEnd = ranges[i]!.end;
    let j = i + 1;
    while (
      j < ranges.length &&
      ranges[j]!.start - blockEnd <= MERGE_GAP &&
      Math.max(blockEnd, ranges[j]!.end) - blockStart <= MAX_BLOCK
    ) {
      blockEnd = Math.max(blockEnd, ranges[j]!.end);
      j++;
    }
    const block = blockEnd > blockStart ? await read(blockStart, blockEnd - blockStart) : new Uint8Array(0);
    for (let k = i; k < j; k++) {
      const r = ranges[k]!;
      // A negative start (after a negative directory shift) reads nothing, as the reader would.
      out[k] = r.start < 0 ? new Uint8Array(0) : block.subarray(r.start - blockStart, r.end - blockStart);
    }
    i = j;
  }
  return out;
}

/** How long the data descriptor after an entry's data is, judged by what it holds. */
function descriptorLength(bytes: Uint8Array, entry: CentralDirectoryEntry, localZip64: boolean): number {
  const signed = readU32(bytes, 0) === SIG_DESCRIPTOR ? 4 : 0;
  if (readU32(bytes, signed + 4) === entry.compSize % 2 ** 32 && readU32(bytes, signed + 8) === entry.size % 2 ** 32)
    return signed + 12;
  if (readU64(bytes, signed + 4) === entry.compSize && readU64(bytes, signed + 12) === entry.size) return signed + 20;
  return signed + (localZip64 ? 20 : 12);
}

function hasZip64Field(extra: Uint8Array): boolean {
  for (let p = 0; p + 4 <= extra.length; p += 4 + readU16(extra, p + 2)) if (readU16(extra, p) === 1) return true;
  return false;
}

/** Each entry's stored span: local header, name, extra block, data and data descriptor. */
async function entrySpans(read: RangeReader, entries: readonly CentralDirectoryEntry[]): Promise<Range[]> {
  // Writers lay entries out in directory order, so the sort is usually skipped.
  let inOrder = true;
  for (let i = 1; i < entries.length && inOrder; i++) inOrder = entries[i - 1]!.localOffset <= entries[i]!.localOffset;
  const sorted = inOrder ? entries : [...entries].sort((a, b) => a.localOffset - b.localOffset);
  const heads = await readRanges(
    read,
    sorted.map((e) => ({ start: e.localOffset, end: e.localOffset + HEADER_ROOM + e.nameBytes.length })),
  );
  const spans: Range[] = [];
  const probes: { entry: CentralDirectoryEntry; at: number; zip64: boolean; span: Range }[] = [];
  const longHeads: { index: number; entry: CentralDirectoryEntry }[] = [];
  for (let i = 0; i < sorted.length; i++) {
    const entry = sorted[i]!;
    const head = heads[i]!;
    if (readU32(head, 0) !== SIG_LOCAL) {
      // No local header where the directory points: the span the directory implies.
      spans.push({ start: entry.localOffset, end: entry.localOffset + 30 + entry.nameBytes.length + entry.compSize });
      continue;
    }
    const headerLength = 30 + readU16(head, 26) + readU16(head, 28);
    if (headerLength > head.length) longHeads.push({ index: spans.length, entry });
    const span = { start: entry.localOffset, end: entry.localOffset + headerLength + entry.compSize };
    spans.push(span);
    if (entry.flags & 0x0008) {
      const extra = head.subarray(30 + readU16(head, 26), headerLength);
      probes.push({ entry, at: span.end, zip64: hasZip64Field(extra), span });
    }
  }
  // Rare: a local extra block longer than the room read with its header.
  for (const { index, entry } of longHeads) {
    const head = await read(entry.localOffset, 30);
    const extra = await read(entry.localOffset + 30 + readU16(head, 26), readU16(head, 28));
    const probe = probes.find((p) => p.span === spans[index]);
    if (probe) probe.zip64 = hasZip64Field(extra);
  }
  const tails = await readRanges(
    read,
    probes.map((p) => ({ start: p.at, end: p.at + 24 })),
  );
  probes.forEach((p, i) => (p.span.end += descriptorLength(tails[i]!, p.entry, p.zip64)));
  return spans;
}

/** Joins ranges into sorted, disjoint ones. */
function union(ranges: Range[]): Range[] {
  const sorted = ranges.filter((r) => r.end > r.start).sort((a, b) => a.start - b.start);
  const out: Range[] = [];
  for (const r of sorted) {
    const last = out[out.length - 1];
    if (last && r.start <= last.end) last.end = Math.max(last.end, r.end);
    else out.push({ ...r });
  }
  return out;
}

/** An APK signing block right in front of the directory (signed Android packages carry one). */
async function apkSigningBlock(read: RangeReader, directoryStart: number): Promise<Range | null> {
  if (directoryStart < 32) return null;
  const footer = await read(directoryStart - 24, 24);
  if (new TextDecoder("latin1").decode(footer.subarray(8, 24)) !== APK_SIG_MAGIC) return null;
  const blockSize = readU64(footer, 0);
  const start = directoryStart - blockSize - 8;
  if (start < 0) return null;
  if (readU64(await read(start, 8), 0) !== blockSize) return null;
  return { start, end: directoryStart };
}

/**
 * Where a program at the start of the file ends, by its own headers (a self-extractor's stub):
 * a Windows program, an ELF program or a shell script. 0 when the bytes are none of these.
 */
export async function programStubEnd(read: RangeReader, limit: number): Promise<number> {
  const head = await read(0, Math.min(limit, 64 * 1024));
  if (head[0] === 0x4d && head[1] === 0x5a) return peEnd(read, head, limit);
  if (readU32(head, 0) === 0x464c457f) return elfEnd(read, head, limit);
  if (head[0] === 0x23 && head[1] === 0x21 && limit <= MAX_SCRIPT_STUB) {
    const script = limit <= head.length ? head.subarray(0, limit) : await read(0, limit);
    // A script is text: a NUL byte means something else is carried in it.
    return script.includes(0) ? 0 : limit;
  }
  return 0;
}

/** Bytes at [at, at + length) from the head when it holds them, else read. */
async function bytesAt(read: RangeReader, head: Uint8Array, at: number, length: number): Promise<Uint8Array> {
  return at + length <= head.length ? head.subarray(at, at + length) : read(at, length);
}

async function peEnd(read: RangeReader, head: Uint8Array, limit: number): Promise<number> {
  const pe = readU32(head, 0x3c);
  const coff = await bytesAt(read, head, pe, 24);
  if (readU32(coff, 0) !== 0x00004550) return 0;
  const sections = readU16(coff, 6);
  const optionalSize = readU16(coff, 20);
  const optional = await bytesAt(read, head, pe + 24, optionalSize);
  let end = readU32(optional, 60); // size of the headers
  const table = await bytesAt(read, head, pe + 24 + optionalSize, sections * 40);
  for (let s = 0; s < sections; s++) {
    const rawSize = readU32(table, s * 40 + 16);
    if (rawSize > 0) end = Math.max(end, readU32(table, s * 40 + 20) + rawSize);
  }
  // The COFF symbol table and its string table, which unstripped programs carry after the sections.
  const symbols = readU32(coff, 12);
  const symbolCount = readU32(coff, 16);
  if (symbols > 0 && symbols < limit) {
    const strings = symbols + symbolCount * 18;
    end = Math.max(end, strings + readU32(await read(strings, 4), 0));
  }
  // The signature (certificate table) lies at a file offset, after the image.
  const magic = readU16(optional, 0);
  const directories = magic === 0x20b ? 112 : 96;
  if (readU32(optional, directories - 4) > 4) {
    const at = readU32(optional, directories + 32);
    const length = readU32(optional, directories + 36);
    if (at > 0 && at + length <= limit) end = Math.max(end, at + length);
  }
  return Math.min(end, limit);
}

async function elfEnd(read: RangeReader, head: Uint8Array, limit: number): Promise<number> {
  const wide = head[4] === 2;
  const little = head[5] !== 2;
  const view = (b: Uint8Array) => new DataView(b.buffer, b.byteOffset, b.byteLength);
  const word = (b: Uint8Array, at: number, size: 2 | 4 | 8): number => {
    if (at + size > b.length) return 0;
    const v = view(b);
    if (size === 2) return v.getUint16(at, little);
    if (size === 4) return v.getUint32(at, little);
    return Number(v.getBigUint64(at, little));
  };
  const addr = wide ? 8 : 4;
  const phoff = word(head, wide ? 0x20 : 0x1c, addr);
  const shoff = word(head, wide ? 0x28 : 0x20, addr);
  const phentsize = word(head, wide ? 0x36 : 0x2a, 2);
  const phnum = word(head, wide ? 0x38 : 0x2c, 2);
  const shentsize = word(head, wide ? 0x3a : 0x2e, 2);
  const shnum = word(head, wide ? 0x3c : 0x30, 2);
  let end = Math.max(phoff + phnum * phentsize, shoff + shnum * shentsize);
  if (end > limit) return 0;
  const programs = await bytesAt(read, head, phoff, phnum * phentsize);
  for (let i = 0; i < phnum; i++) {
    const at = i * phentsize;
    end = Math.max(end, word(programs, at + (wide ? 8 : 4), addr) + word(programs, at + (wide ? 0x20 : 0x10), addr));
  }
  const sections = await bytesAt(read, head, shoff, shnum * shentsize);
  for (let i = 0; i < shnum; i++) {
    const at = i * shentsize;
    if (word(sections, at + 4, 4) === 8) continue; // no bytes in the file
    end = Math.max(
      end,
      word(sections, at + (wide ? 0x18 : 0x10), addr) + word(sections, at + (wide ? 0x20 : 0x14), addr),
    );
  }
  return Math.min(end, limit);
}

const magics: readonly [HiddenKind, readonly number[]][] = [
  ["7z", [0x37, 0x7a, 0xbc, 0xaf, 0x27, 0x1c]],
  ["rar", [0x52, 0x61, 0x72, 0x21, 0x1a, 0x07]],
  ["xz", [0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00]],
  ["cab", [0x4d, 0x53, 0x43, 0x46, 0, 0, 0, 0]],
  ["bzip2", [0x42, 0x5a, 0x68]],
];

function matches(bytes: Uint8Array, at: number, magic: readonly number[]): boolean {
  for (let k = 0; k < magic.length; k++) if (bytes[at + k] !== magic[k]) return false;
  return true;
}

const lenientUtf8 = new TextDecoder("utf-8");

/** A local header's fixed part at `at` looks like one a writer made. */
function plausibleLocal(bytes: Uint8Array, at: number): boolean {
  return (readU16(bytes, at + 4) & 0xff) <= 63 && readU16(bytes, at + 8) <= 99 && readU16(bytes, at + 26) > 0;
}

/** The entry of the local header at `at` in `bytes` (which hold its name), and its stored length. */
function localEntry(bytes: Uint8Array, at: number): { entry: ListingEntry; length: number } {
  const flags = readU16(bytes, at + 6);
  const nameLength = readU16(bytes, at + 26);
  const name = lenientUtf8.decode(bytes.subarray(at + 30, at + 30 + nameLength));
  const packed = readU32(bytes, at + 18);
  const entry: ListingEntry = {
    rawPath: name,
    path: toPosixPath(name),
    isDir: name.endsWith("/"),
    size: readU32(bytes, at + 22),
    packedSize: packed,
    modified: null,
    encrypted: (flags & 1) !== 0,
    crc: readU32(bytes, at + 14)
      .toString(16)
      .toUpperCase()
      .padStart(8, "0"),
    method: String(readU16(bytes, at + 8)),
    attributes: null,
    isSymlink: false,
    linkTarget: null,
  };
  // Its data is skipped when its size is known up front (no data descriptor).
  const length = 30 + nameLength + readU16(bytes, at + 28) + (flags & 0x0008 ? 0 : packed);
  return { entry, length };
}

/** A Windows program's header at `at`: "MZ" and, where it points, "PE\0\0". */
function isProgram(bytes: Uint8Array, at: number): boolean {
  if (bytes[at + 1] !== 0x5a) return false;
  const pe = readU32(bytes, at + 0x3c);
  return pe >= 0x40 && pe <= 1024 && readU32(bytes, at + pe) === 0x00004550;
}

/** Searches one region for local entries, archives and programs; returns the bytes searched. */
async function scanRegion(read: RangeReader, region: OutsideRegion, budget: number, items: HiddenItem[]) {
  const stop = Math.min(region.end, region.start + budget);
  let position = region.start;
  while (position < stop && items.length < MAX_ITEMS) {
    const length = Math.min(SCAN_CHUNK, stop - position);
    const chunk = await read(position, length + SCAN_OVERLAP);
    let next = position + length;
    for (let i = 0; i < length && items.length < MAX_ITEMS; i++) {
      const b = chunk[i];
      const at = position + i;
      if (b === 0x50 && readU32(chunk, i) === SIG_LOCAL && plausibleLocal(chunk, i)) {
        const holdsName = i + 30 + readU16(chunk, i + 26) <= chunk.length;
        const found = holdsName ? localEntry(chunk, i) : localEntry(await read(at, 30 + readU16(chunk, i + 26)), 0);
        items.push({ offset: at, kind: "zip-entry", entry: found.entry });
        // Go on after its data: a stored archive inside it is not a second hidden one.
        if (i + found.length >= length) {
          next = at + found.length;
          break;
        }
        i += found.length - 1;
      } else if (b === 0x4d && isProgram(chunk, i)) {
        items.push({ offset: at, kind: "program" });
      } else if (b === 0x7f && readU32(chunk, i) === 0x464c457f && (chunk[i + 4] === 1 || chunk[i + 4] === 2)) {
        items.push({ offset: at, kind: "program" });
      } else if (b === 0x1f && at === region.start && chunk[i + 1] === 0x8b && chunk[i + 2] === 0x08) {
        items.push({ offset: at, kind: "gzip" });
      } else {
        for (const [kind, magic] of magics) {
          if (b === magic[0] && matches(chunk, i, magic)) {
            if (kind === "bzip2" && !(chunk[i + 3]! >= 0x31 && chunk[i + 3]! <= 0x39 && chunk[i + 4] === 0x31))
              continue;
            items.push({ offset: at, kind });
          }
        }
      }
    }
    position = Math.max(next, position + 1);
  }
  return Math.min(position, stop) - region.start;
}

/**
 * The regions of a ZIP that its directory does not account for, and what they hold. A directory
 * read only in part (damaged, or cut by the entry cap) leaves the entries' spans unknown: then
 * only the bytes after the end record are judged.
 */
export async function findOutsideData(
  read: RangeReader,
  size: number,
  directory: CentralDirectory,
): Promise<OutsideData> {
  const layout = directory.layout;
  if (!layout) return { regions: [], items: [], unscanned: 0 };
  const covered: Range[] = [
    { start: layout.directoryStart, end: layout.directoryEnd },
    { start: layout.endRecordStart, end: layout.endRecordEnd },
  ];
  if (layout.zip64Record) covered.push(layout.zip64Record);
  if (layout.zip64Locator) covered.push(layout.zip64Locator);
  const regions: OutsideRegion[] = [];
  if (directory.complete) {
    const spans = await entrySpans(read, directory.entries);
    covered.push(...spans);
    const lastEnd = spans.reduce((end, s) => (s.start < layout.directoryStart ? Math.max(end, s.end) : end), 0);
    if (lastEnd < layout.directoryStart) {
      const block = await apkSigningBlock(read, layout.directoryStart);
      if (block) covered.push(block);
    }
    const joined = union(covered);
    // Spans come sorted by start. With no entries, whatever record comes first stands for them.
    const firstEntry = spans[0]?.start ?? joined[0]?.start ?? size;
    let at = 0;
    for (const r of joined) {
      if (r.start > at) {
        const place: RegionPlace = r.start <= firstEntry ? "before" : at >= layout.endRecordEnd ? "after" : "between";
        regions.push({ start: at, end: r.start, place });
      }
      at = Math.max(at, r.end);
    }
    if (at < size) regions.push({ start: at, end: size, place: "after" });
  } else if (layout.endRecordEnd < size) {
    regions.push({ start: layout.endRecordEnd, end: size, place: "after" });
  }

  // A program stub in front is what a self-extractor is; only bytes beyond it count.
  const front = regions[0];
  if (front && front.start === 0 && front.place === "before") {
    const stubEnd = await programStubEnd(read, front.end);
    if (stubEnd >= front.end) regions.shift();
    else if (stubEnd > 0) front.start = stubEnd;
  }

  const items: HiddenItem[] = [];
  let budget = SCAN_BUDGET;
  let unscanned = 0;
  for (const region of regions) {
    const scanned = await scanRegion(read, region, budget, items);
    budget -= scanned;
    unscanned += region.end - region.start - scanned;
  }
  return { regions, items, unscanned };
}

const kindNames: Record<HiddenKind, string> = {
  "zip-entry": "ZIP entry",
  "tar-entry": "tar entry",
  "7z": "7z archive",
  rar: "RAR archive",
  xz: "xz stream",
  bzip2: "bzip2 stream",
  gzip: "gzip stream",
  cab: "cabinet archive",
  program: "program",
};

const placeNames: Record<RegionPlace, string> = {
  before: "before the first entry",
  between: "between entries",
  after: "after the end record",
  "after-marker": "after the tar's end marker",
  "after-marker-unpacked": "after the tar's end marker in its unpacked stream",
};

/**
 * The findings of the outside data: HIDDEN_DATA (hidden entries' names first, then the other
 * things found, then the regions), and the inspection of the hidden entries, whose names another
 * extractor would write. Hidden entries block nothing: this page never writes them.
 */
export function outsideDataFindings(outside: OutsideData, archiveSize: number | null): Finding[] {
  if (!outside.regions.length) return [];
  const hiddenEntries = outside.items.flatMap((item) => (item.entry ? [item.entry] : []));
  const samples = [
    ...hiddenEntries.map((entry) => entry.rawPath),
    ...outside.items.filter((item) => !item.entry).map((item) => `${kindNames[item.kind]} at byte ${item.offset}`),
    ...outside.regions.map((r) => `${r.end - r.start} bytes ${placeNames[r.place]} (at byte ${r.start})`),
  ];
  const hidden = makeFindings([{ code: "HIDDEN_DATA", count: outside.regions.length, samples }]);
  if (!hiddenEntries.length) return hidden;
  const inner = inspect({
    path: "",
    type: null,
    physicalSize: archiveSize,
    entries: hiddenEntries,
    warnings: [],
    props: {},
    codepage: null,
    nameEncoding: null,
    compressedTar: false,
  });
  return [...hidden, ...inner.findings];
}

/**
 * What follows a tar's end marker as the engine found it, when more than the zeros that pad a tar
 * (`at` an offset in a compressed tar's unpacked stream when `unpacked`).
 */
export interface TarTail {
  at: number;
  length: number;
  unpacked: boolean;
  /** The entries whose headers read whole there (as `tar -i` would extract them), at their offsets. */
  entries: { offset: number; entry: ListingEntry }[];
}

/** The findings of a tar's tail: HIDDEN_DATA, named by the entries found there, and their inspection. */
export function tarTailFindings(tail: TarTail | null | undefined, archiveSize: number | null): Finding[] {
  if (!tail) return [];
  const place: RegionPlace = tail.unpacked ? "after-marker-unpacked" : "after-marker";
  return outsideDataFindings(
    {
      regions: [{ start: tail.at, end: tail.at + tail.length, place }],
      items: tail.entries.map(({ offset, entry }) => ({ offset, kind: "tar-entry", entry })),
      unscanned: 0,
    },
    archiveSize,
  );
}

/**
 * The outside-data findings of a file about to open: a ZIP with its directory (when the caller
 * read it already), or a program with a ZIP behind it (a self-extractor). None for anything else.
 */
export async function checkOutsideData(
  read: RangeReader,
  size: number,
  directory: CentralDirectory | null,
): Promise<Finding[]> {
  if (!directory) {
    const head = await read(0, 4);
    const program = (head[0] === 0x4d && head[1] === 0x5a) || readU32(head, 0) === 0x464c457f;
    const script = head[0] === 0x23 && head[1] === 0x21;
    if (!program && !script) return [];
    directory = await readCentralDirectory(read, size);
    if (!directory) return [];
  }
  return outsideDataFindings(await findOutsideData(read, size, directory), size);
}
