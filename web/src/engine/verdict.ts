// The verdict of one engine listing: the list's file order (the tree's), the summary of the
// listed files, the inspection of every walked entry and, for a ZIP, of its raw directory and
// of the data outside its listed entries; for a tar, of what follows its end marker.
// Pure functions over the walk and the directory, so the engine worker builds it where the
// listing is and the page only draws.
import { isLinkOrDeviceMode, overlappingEntries, type RangeReader } from "../core/centralDirectory";
import { makeFindings, mergeInspections, type Finding, type InspectionResult } from "../core/findings";
import { inspector } from "../core/inspect";
import { checkOutsideData, tarTailFindings, type TarTail } from "../core/outsideData";
import { extensionOf, toPosixPath, type Listing, type ListingEntry } from "../core/listing";
import { decodeNamesWith, guessDirectoryEncoding } from "../core/nameEncoding";
import { readZipDirectory, type ZipDirectoryState } from "../core/repairHandoff";
import { summarizer, type ArchiveSummary } from "../core/summary";
import { directoryToEngine, type EngineCopy } from "../core/zipIdentity";
import { EngineEntryType, type EngineEntry } from "./entry";
import { listOrder } from "./tree";

/** What the verdict needs of the archive besides its walk. */
export interface VerdictContext {
  /** The archive's own name (its suggested folder comes from it). */
  name: string;
  physicalSize: number;
  /** The engine said the archive holds encrypted data. */
  encrypted: boolean;
  /** The engine reads the archive as it is: its raw ZIP directory is judged with the walk. */
  judgeDirectory?: boolean;
  /** What the listing could not read (damaged headers, a stream failing its check). */
  damage?: readonly string[];
  /** A tar with more than zeros after its end marker: what is there. */
  afterEnd?: TarTail | null;
}

/** A ZIP directory's verdict, its blocked records handed on as the engine entries they are. */
export type DirectoryVerdict = Pick<InspectionResult, "findings" | "blocked" | "blockedEntries">;

export interface ListingVerdict {
  /** The list's files as positions in the walk, in the list's order. */
  order: Uint32Array;
  summary: ArchiveSummary;
  /** The walk's inspection (a ZIP's raw directory is judged apart, on the page). */
  inspection: InspectionResult;
  /** File entries in the walk, whether the list keeps them or not. */
  files: number;
  /** The raw ZIP directory's verdict when it was asked for and the archive has one, else null. */
  directory: DirectoryVerdict | null;
  /**
   * The findings outside the listed entries, judged with the raw directory of the same file;
   * null when the directory was not asked for (the page then judges the file it was given).
   */
  outside?: Finding[] | null;
}

/** One entry of the walk as `walkEntryOf` needs it. */
export type WalkRecord = Pick<EngineEntry, "path" | "size" | "type" | "index" | "link" | "linkTarget">;

// Symbolic links, sockets, block and character devices, FIFOs: written out, each is a link or a
// device, never plain data.
const linkOrDeviceTypes: ReadonlySet<number> = new Set([
  EngineEntryType.SYMBOLIC_LINK,
  EngineEntryType.SOCKET,
  EngineEntryType.BLOCK_DEVICE,
  EngineEntryType.CHARACTER_DEVICE,
  EngineEntryType.NAMED_PIPE,
]);

function isLinkOrDevice(walked: WalkRecord): boolean {
  return walked.link !== undefined || (walked.type !== undefined && linkOrDeviceTypes.has(walked.type));
}

/** A listed file's record: its list path (folder prefix and name), size and walk position. */
export function listEntryOf(rawPath: string, size: number, index: number, encrypted: boolean): ListingEntry {
  const entry: ListingEntry = {
    rawPath,
    path: toPosixPath(rawPath),
    isDir: false,
    size,
    packedSize: null,
    modified: null,
    encrypted,
    crc: null,
    method: null,
    attributes: null,
    isSymlink: false,
    linkTarget: null,
  };
  if (index >= 0) entry.index = index;
  return entry;
}

/** One entry of the engine's walk as inspection sees it: every type, its own path, its index. */
export function walkEntryOf(walked: WalkRecord, position: number, encrypted: boolean): ListingEntry {
  const isDir = walked.type === EngineEntryType.DIR;
  return {
    rawPath: walked.path,
    path: toPosixPath(walked.path),
    isDir,
    size: walked.size ?? 0,
    packedSize: null,
    modified: null,
    encrypted: isDir ? false : encrypted,
    crc: null,
    method: null,
    attributes: null,
    isSymlink: isLinkOrDevice(walked),
    linkTarget: walked.linkTarget ?? null,
    index: walked.index ?? position,
  };
}

/** An entry found after a tar's end marker, as inspection reads it: its own path, no position. */
export function tailEntryOf(found: Omit<WalkRecord, "index">): ListingEntry {
  const entry = walkEntryOf(found, -1, false);
  delete entry.index;
  return entry;
}

/** The listing record both the summary and the inspection read, around these entries. */
export function listingFor(context: Pick<VerdictContext, "name" | "physicalSize">, entries: ListingEntry[]): Listing {
  return {
    path: context.name,
    type: extensionOf(context.name) || null,
    physicalSize: context.physicalSize,
    entries,
    warnings: [],
    props: {},
    codepage: null,
    nameEncoding: null,
    compressedTar: false,
  };
}

/**
 * The folder part a listed file is shown under: its path less one closing "/", up to and with
 * its last "/" (what the tree's folders spell).
 */
export function folderPrefixOf(path: string): string {
  const trimmed = path.endsWith("/") ? path.slice(0, -1) : path;
  return trimmed.slice(0, trimmed.lastIndexOf("/") + 1);
}

/** The name a listed file goes by: the part behind the last "/" (empty for a path ending so). */
const fileNameOf = (entry: EngineEntry): string => entry.fileName ?? "";

/** A listed file's list path: its folder prefix and its name, which most paths are already. */
export function listPathOf(path: string, fileName: string): string {
  const cut = path.length - fileName.length;
  if (fileName !== "" && cut > 0 && path.endsWith(fileName) && path.lastIndexOf("/") === cut - 1) return path;
  return folderPrefixOf(path) + fileName;
}

/**
 * The file entries the list folds into a later file of the same path (the list keeps the last),
 * as walk positions in walk order. Files folded under another file's name are not among them.
 */
export function foldedDuplicates(
  walk: readonly { readonly path: string; readonly type?: number }[],
  listed: Iterable<number>,
): number[] {
  // A path and the same path with one closing "/" are one name of the tree.
  const key = (path: string) => (path.endsWith("/") ? path.slice(0, -1) : path);
  const isListed = new Uint8Array(walk.length);
  const paths = new Set<string>();
  for (const position of listed) {
    isListed[position] = 1;
    paths.add(key(walk[position]!.path));
  }
  const folded: number[] = [];
  for (let i = 0; i < walk.length; i++) {
    const entry = walk[i]!;
    if (!isListed[i] && entry.type === EngineEntryType.FILE && paths.has(key(entry.path))) folded.push(i);
  }
  return folded;
}

/** Builds the verdict of a walk; a file entry without a name fails, as the tree does. */
export function judgeListing(walk: readonly EngineEntry[], context: VerdictContext): ListingVerdict {
  // The walk may mark entries encrypted that the engine's first answer missed.
  const encrypted = context.encrypted || walk.some((entry) => entry.encrypted === true);
  const order = listOrder(walk);
  // The summary of the listed files and the inspection of every entry the engine reported, not
  // only the ones the list keeps: each read as the records `listEntryOf` and `walkEntryOf` make.
  const summary = summarizer();
  for (let i = 0; i < order.length; i++) {
    const entry = walk[order[i]!]!;
    summary.add(toPosixPath(listPathOf(entry.path, fileNameOf(entry))), false, entry.size, encrypted);
  }
  const judge = inspector();
  let files = 0;
  for (let i = 0; i < walk.length; i++) {
    const entry = walk[i]!;
    const isDir = entry.type === EngineEntryType.DIR;
    if (entry.type === EngineEntryType.FILE) files++;
    judge.add(
      entry.path,
      isDir,
      isLinkOrDevice(entry),
      entry.size ?? 0,
      null,
      isDir ? false : encrypted,
      null,
      entry.index ?? i,
    );
  }
  const walked = judge.finish({
    physicalSize: context.physicalSize,
    entries: walk.length,
    warnings: [],
    damage: [...(context.damage ?? [])],
  });
  const tail = tarTailFindings(context.afterEnd, context.physicalSize);
  const inspection = tail.length ? mergeInspections(walked, { findings: tail, blocked: [] }) : walked;
  return { order, summary: summary.finish(context.name), inspection, files, directory: null };
}

/** The raw central directory's verdict, judged without the engine's list. */
export interface RawDirectoryInspection {
  findings: Finding[];
  blocked: string[];
  /** Directory indices of the blocked records (the overlapping ones included). */
  blockedRecords: number[];
}

/**
 * The inspection of a ZIP's raw central directory, with the overlapping-data check: it sees what
 * the engine list lacks (folders, links, per-entry flags, packed sizes and methods).
 */
export function inspectRawDirectory(
  context: Pick<VerdictContext, "name" | "physicalSize">,
  directory: ZipDirectoryState,
): RawDirectoryInspection {
  // Each record read as `toListingEntries(..., true)` writes it out.
  const judge = inspector();
  for (const entry of directory.cd.entries) {
    const name = directory.names[entry.index] ?? "";
    judge.add(
      name,
      name.endsWith("/"),
      isLinkOrDeviceMode(entry),
      entry.size,
      entry.compSize,
      entry.encrypted,
      String(entry.method),
      entry.index,
    );
  }
  const raw = judge.finish({
    physicalSize: context.physicalSize,
    entries: directory.cd.entries.length,
    warnings: [],
  });
  const overlapping = overlappingEntries(directory.cd);
  const overlapIndices = overlapping.map((i) => directory.cd.entries[i]!.index);
  // The names of the overlapping records, each once (what findOverlaps gives).
  const overlaps = [...new Set(overlapIndices.map((index) => directory.names[index] ?? ""))];
  const overlapFinding = overlaps.length ? makeFindings([{ code: "OVERLAPPING_ENTRIES", samples: overlaps }]) : [];
  return {
    findings: [...raw.findings, ...overlapFinding],
    blocked: [...raw.blocked, ...overlaps],
    blockedRecords: [...(raw.blockedEntries ?? []), ...overlapIndices],
  };
}

/** The raw directory's verdict with its blocked records handed on as the engine entries they are. */
export function tieToEngine(
  raw: RawDirectoryInspection,
  directory: ZipDirectoryState,
  enginePaths: readonly string[],
  copy: EngineCopy | null,
): DirectoryVerdict {
  // Nothing blocked: nothing to tie (the tie orders the whole directory).
  if (raw.blockedRecords.length === 0) return { findings: raw.findings, blocked: raw.blocked, blockedEntries: [] };
  const tied = directoryToEngine(directory.cd, directory.names, enginePaths, copy, raw.blockedRecords);
  const blockedEntries: number[] = [];
  for (const index of raw.blockedRecords) blockedEntries.push(...(tied.get(index) ?? []));
  return { findings: raw.findings, blocked: raw.blocked, blockedEntries };
}

/** A file's own ZIP directory judged apart from the walk, and the findings outside its entries. */
export interface FileJudgement {
  /** The directory and its raw verdict; null when the file is no ZIP. */
  directory: { state: ZipDirectoryState; raw: RawDirectoryInspection } | null;
  outside: Finding[];
}

/**
 * The verdicts of the archive the engine walks, read and decoded as the page reads and decodes
 * it (the engine reads that very file): its raw directory's, not yet tied to the walk, and the
 * findings outside its listed entries (none when they cannot be judged). Needs no walk, so it
 * can run beside the listing.
 */
export async function judgeFileApart(
  read: RangeReader,
  size: number,
  context: Pick<VerdictContext, "name" | "physicalSize">,
): Promise<FileJudgement> {
  const cd = await readZipDirectory(read, size);
  const outside = checkOutsideData(read, size, cd).catch((error: unknown) => (console.error(error), []));
  if (!cd) return { directory: null, outside: await outside };
  const state = { cd, names: decodeNamesWith(cd, guessDirectoryEncoding(cd).guess) };
  const raw = inspectRawDirectory(context, state);
  return { directory: { state, raw }, outside: await outside };
}

/** A judgement's directory verdict tied to the walk's paths (read only when something is blocked). */
export function tieJudgement(judged: FileJudgement, paths: () => readonly string[]): DirectoryVerdict | null {
  if (!judged.directory) return null;
  const { state, raw } = judged.directory;
  return tieToEngine(raw, state, raw.blockedRecords.length ? paths() : [], null);
}

/**
 * The verdicts of the archive the engine walked (see `judgeFileApart`): its raw directory's (null
 * when it is no ZIP), and the findings outside its listed entries.
 */
export async function judgeFileOf(
  read: RangeReader,
  size: number,
  walk: readonly EngineEntry[],
  context: VerdictContext,
): Promise<{ directory: DirectoryVerdict | null; outside: Finding[] }> {
  const judged = await judgeFileApart(read, size, context);
  return { directory: tieJudgement(judged, () => walk.map((entry) => entry.path)), outside: judged.outside };
}
