// The step every archive passes before the engine sees it: for a ZIP, read its central
// directory, decode the names, and when they were stored in a legacy code page hand on a copy
// with UTF-8 names. The states of one preparation are returned to the open flow, which keeps
// them in the page state only once that open has succeeded. This module holds no state.
import { readCentralDirectory, overlappingEntries, type CentralDirectory, type RangeReader } from "./centralDirectory";
import { decodeAllStrict, decodeNamesWith, guessDirectoryEncoding, type EncodingGuess } from "./nameEncoding";
import type { EngineCopy } from "./zipIdentity";
import { concatBytes, rewriteWithUtf8Names, type RewritePart } from "./rewriter";
import { isRangedArchive, type ArchiveInput, type RangedArchive, type RangedCopy } from "./archiveInput";

export interface ZipDirectoryState {
  cd: CentralDirectory;
  names: string[];
}

export interface RepairState {
  encoding: string;
  /** The archive as given: a File, or in the desktop window its ranged address. */
  source: ArchiveInput;
  cd: CentralDirectory;
  names: string[];
}

/** What one `prepareForOpen` yields: the file for the engine and the states that belong to it. */
export interface PreparedOpen<F extends ArchiveInput = ArchiveInput> {
  file: F;
  zipDirectoryState: ZipDirectoryState | null;
  repairState: RepairState | null;
  /** Set when `file` is a rewritten copy: which records it leaves out. */
  engineCopy?: EngineCopy | null;
}

export const encodingLabels: ReadonlyMap<string, string> = new Map([
  ["euc-kr", "CP949 (Korean)"],
  ["shift_jis", "Shift-JIS (Japanese)"],
  ["gbk", "GBK (Chinese)"],
  ["big5", "Big5 (Chinese)"],
  ["ibm866", "CP866 (Russian)"],
  ["windows-1251", "CP1251 (Russian)"],
  ["utf-8", "UTF-8"],
]);

/** The display label of an encoding, or the encoding itself when it has none. */
export function encodingLabel(encoding: string): string {
  return encodingLabels.get(encoding) ?? encoding;
}

/** Clamps a stretch to the file; a negative start would make `Blob.slice` count from the end. */
export function clampToFile(size: number, offset: number, length: number): [number, number] | null {
  if (!(offset >= 0) || offset >= size || !(length > 0)) return null;
  return [offset, Math.min(size, offset + length)];
}

export function fileRangeReader(file: Blob): RangeReader {
  return async (offset, length) => {
    const span = clampToFile(file.size, offset, length);
    if (!span) return new Uint8Array(0);
    return new Uint8Array(await file.slice(span[0], span[1]).arrayBuffer());
  };
}

/**
 * A RangeReader that answers small reads from one window of the underlying reader. The
 * rewrite reads three small pieces per entry in file order; one read per window instead of
 * per piece turns tens of thousands of file reads into a few hundred.
 */
export function windowedRangeReader(read: RangeReader, windowSize = 64 * 1024): RangeReader {
  let windowStart = 0;
  let window = new Uint8Array(0);
  return async (offset, length) => {
    if (!(offset >= 0) || !(length > 0) || length >= windowSize) return read(offset, length);
    const end = offset + length;
    if (offset < windowStart || end > windowStart + window.length) {
      window = await read(offset, windowSize);
      windowStart = offset;
    }
    const from = offset - windowStart;
    return window.slice(from, Math.min(window.length, from + length));
  };
}

export function partsToBlob(file: Blob, parts: readonly RewritePart[]): Blob {
  const pieces: BlobPart[] = [];
  for (const part of parts) {
    if (part instanceof Uint8Array) {
      pieces.push(part);
    } else {
      const span = clampToFile(file.size, part.offset, part.length);
      if (span) pieces.push(file.slice(span[0], span[1]));
    }
  }
  return new Blob(pieces, { type: "application/zip" });
}

const MAX_SLICES = 4096;
const READ_WINDOW = 1024 * 1024;
const PACKED_BLOCK = 16 * 1024 * 1024;

/**
 * Keeps a part list to at most 4,096 slices of the source: beyond that, the smaller stretches
 * are read through `read` and joined with the header blocks around them into blocks of bytes.
 * A browser composes and reads a blob in time proportional to its number of pieces: 65,000
 * small entries as separate slices take tens of seconds, packed well under one. Lists with
 * few stretches come back unchanged, so their data is copied only when the blob is read.
 */
export async function packParts(
  read: RangeReader,
  parts: readonly RewritePart[],
  maxSlices = MAX_SLICES,
): Promise<RewritePart[]> {
  const lengths: number[] = [];
  for (const part of parts) if (!(part instanceof Uint8Array)) lengths.push(part.length);
  if (lengths.length <= maxSlices) return [...parts];
  // Only stretches longer than the first one beyond the limit stay slices (ties are packed).
  lengths.sort((a, b) => b - a);
  const threshold = lengths[Math.max(0, maxSlices)]!;

  const reader = windowedRangeReader(read, READ_WINDOW);
  const packed: RewritePart[] = [];
  let run: Uint8Array[] = [];
  let runBytes = 0;
  const flush = () => {
    if (run.length === 1) packed.push(run[0]!);
    else if (run.length > 1) packed.push(concatBytes(run));
    run = [];
    runBytes = 0;
  };
  for (const part of parts) {
    let block: Uint8Array;
    if (part instanceof Uint8Array) {
      block = part;
    } else if (part.length > threshold) {
      flush();
      packed.push(part);
      continue;
    } else {
      block = await reader(part.offset, part.length);
    }
    run.push(block);
    runBytes += block.length;
    if (runBytes >= PACKED_BLOCK) flush();
  }
  flush();
  return packed;
}

/** Bytes the source stretches of a part list really contribute (cut at the file's end). */
function copiedDataBytes(size: number, parts: readonly RewritePart[]): number {
  let total = 0;
  for (const part of parts) {
    if (part instanceof Uint8Array) continue;
    const span = clampToFile(size, part.offset, part.length);
    if (span) total += span[1] - span[0];
  }
  return total;
}

/** A rewritten copy of a ranged file, read through the same address: nothing is read whole. */
function rangedCopy(archive: RangedArchive, parts: readonly RewritePart[]): RangedArchive {
  const kept: RangedCopy["parts"] = [];
  let size = 0;
  for (const part of parts) {
    if (part instanceof Uint8Array) {
      kept.push(part);
      size += part.length;
      continue;
    }
    const span = clampToFile(archive.size, part.offset, part.length);
    if (!span) continue;
    kept.push({ offset: span[0], length: span[1] - span[0] });
    size += span[1] - span[0];
  }
  return {
    kind: "ranged",
    url: archive.url,
    name: archive.name,
    size,
    copy: { parts: kept, sourceSize: archive.size },
  };
}

/**
 * The file for the engine, known as soon as the directory says whether the names are repaired,
 * and the rest of the preparation: `complete` decodes every name when that was not needed for
 * the answer, so the engine can start reading while the page decodes.
 */
export interface PendingOpen<F extends ArchiveInput = ArchiveInput> {
  file: F;
  /** The ZIP directory of the file as given, when it has one. */
  cd: CentralDirectory | null;
  complete(): PreparedOpen<F>;
}

/** How much of a file's end `readZipDirectory` reads at once: most ZIPs' whole directory. */
const TAIL_WINDOW = 1024 * 1024;

/**
 * Reads within the file's last `windowBytes` answered from one read of them, asked for at once:
 * the end record, and in most archives the whole directory, then come in one read, not in two
 * one after another.
 */
function tailWindowReader(read: RangeReader, size: number, windowBytes = TAIL_WINDOW): RangeReader {
  const start = Math.max(0, size - windowBytes);
  const tail = read(start, size - start);
  tail.catch(() => undefined);
  return async (offset, length) => {
    if (!(offset >= start && length >= 0 && offset + length <= size)) return read(offset, length);
    // A copy: the directory's records keep views of what they were read from, and must not
    // keep the whole window alive.
    return (await tail).slice(offset - start, offset - start + length);
  };
}

/** A ZIP's central directory; null when the file is no ZIP or its directory cannot be read. */
export async function readZipDirectory(read: RangeReader, size: number): Promise<CentralDirectory | null> {
  const magic = await read(0, 4);
  if (magic[0] !== 0x50 || magic[1] !== 0x4b) return null;
  try {
    return await readCentralDirectory(tailWindowReader(read, size), size);
  } catch {
    return null;
  }
}

/**
 * Prepares `input` for the engine, reading it through `read` (the page's reader of that file): the
 * core never reads a file on its own.
 */
export async function prepareEngineInputFrom<F extends ArchiveInput>(
  input: F,
  read: RangeReader,
): Promise<PendingOpen<F | File>> {
  const unchanged: PreparedOpen<F> = { file: input, zipDirectoryState: null, repairState: null };
  const done = (prepared: PreparedOpen<F | File>): PendingOpen<F | File> => ({
    file: prepared.file,
    cd: prepared.zipDirectoryState?.cd ?? null,
    complete: () => prepared,
  });
  const size = input.size;
  const cd = await readZipDirectory(read, size);
  if (!cd) return done(unchanged);
  const directory = cd;

  const { guess } = guessDirectoryEncoding(directory);
  // The names are decoded only when asked for, once.
  let withDirectory: PreparedOpen<F> | null = null;
  const completeUnchanged = (): PreparedOpen<F> =>
    (withDirectory ??= { file: input, zipDirectoryState: lazyDirectoryState(directory, guess), repairState: null });
  const pending: PendingOpen<F> = { file: input, cd: directory, complete: completeUnchanged };
  // A name flagged UTF-8 that is not makes the engine drop the name (and fail the listing): the
  // engine then reads a copy whose names are the decoded ones, with U+FFFD where bytes were bad.
  // No name was repaired, so there is nothing to offer or announce.
  const badUtf8 = !guess && !flaggedNamesAreUtf8(directory);
  if (directory.zip64 || !directory.complete || !(guess || badUtf8)) return pending;

  const zipDirectoryState: ZipDirectoryState = completeUnchanged().zipDirectoryState!;
  const names = zipDirectoryState.names;
  // Overlapping entries are blocked anyway; copying each would multiply one shared block.
  const overlapping = new Set(overlappingEntries(directory));
  const rewrite = await rewriteWithUtf8Names(windowedRangeReader(read), directory, names, (_name, entry) =>
    overlapping.has(entry.index),
  );
  if (copiedDataBytes(size, rewrite.parts) > size) return pending;

  const repairState = guess ? { encoding: guess.encoding, source: input as ArchiveInput, cd: directory, names } : null;
  if (isRangedArchive(input)) {
    return done({
      file: rangedCopy(input, rewrite.parts) as F,
      zipDirectoryState,
      repairState,
      engineCopy: { skipped: overlapping },
    });
  }
  const file = input as unknown as File;
  const parts = await packParts(read, rewrite.parts);
  const repaired = new File([partsToBlob(file, parts)], file.name, { type: "application/zip" });
  return done({ file: repaired, zipDirectoryState, repairState, engineCopy: { skipped: overlapping } });
}

/**
 * A directory's state whose names are decoded when first read: an open whose directory the
 * engine's worker judges never reads them on the page.
 */
function lazyDirectoryState(cd: CentralDirectory, guess: EncodingGuess | null): ZipDirectoryState {
  let names: string[] | null = null;
  return {
    cd,
    get names() {
      return (names ??= decodeNamesWith(cd, guess));
    },
  };
}

/** Whether every name flagged UTF-8 is valid UTF-8: one strict decode of them all, joined. */
function flaggedNamesAreUtf8(directory: CentralDirectory): boolean {
  const flagged: Uint8Array[] = [];
  for (const entry of directory.entries) if (entry.utf8) flagged.push(entry.nameBytes);
  return flagged.length === 0 || decodeAllStrict(flagged, "utf-8") !== null;
}
