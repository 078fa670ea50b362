// The verdict of one engine listing: the list's file order (the tree's), the summary of the
// listed files and the inspection of every walked entry. Pure functions over the walk, so the
// engine worker builds it where the listing is and the page only draws.
import { inspect } from "../core/inspect";
import { extensionOf, toPosixPath, type Listing, type ListingEntry } from "../core/listing";
import { summarize, type ArchiveSummary } from "../core/summary";
import type { InspectionResult } from "../core/findings";
import { EngineEntryType, type EngineEntry } from "./entry";
import { buildTree, flattenTree } from "./tree";

/** What the verdict needs of the archive besides its walk. */
export interface VerdictContext {
  /** The archive's own name (its suggested folder comes from it). */
  name: string;
  physicalSize: number;
  /** The engine said the archive holds encrypted data. */
  encrypted: boolean;
}

export interface ListingVerdict {
  /** The list's files as positions in the walk, in the list's order. */
  order: Uint32Array;
  summary: ArchiveSummary;
  /** The walk's inspection (a ZIP's raw directory is judged apart, on the page). */
  inspection: InspectionResult;
  /** File entries in the walk, whether the list keeps them or not. */
  files: number;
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
    isSymlink: walked.link !== undefined || (walked.type !== undefined && linkOrDeviceTypes.has(walked.type)),
    linkTarget: walked.linkTarget ?? null,
    index: walked.index ?? position,
  };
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

/** Builds the verdict of a walk; a file entry without a name fails, as the tree does. */
export function judgeListing(walk: readonly EngineEntry[], context: VerdictContext): ListingVerdict {
  const order = Uint32Array.from(flattenTree(buildTree(walk, (_entry, index) => index)), (ref) => ref.file);
  const listed: ListingEntry[] = new Array(order.length);
  for (let i = 0; i < order.length; i++) {
    const position = order[i]!;
    const entry = walk[position]!;
    listed[i] = listEntryOf(folderPrefixOf(entry.path) + fileNameOf(entry), entry.size, position, context.encrypted);
  }
  const summary = summarize(listingFor(context, listed));
  // The verdict covers every entry the engine reported, not only the ones the list keeps.
  const everything = walk.map((entry, i) => walkEntryOf(entry, i, context.encrypted));
  const inspection = inspect(listingFor(context, everything));
  let files = 0;
  for (const entry of walk) if (entry.type === EngineEntryType.FILE) files++;
  return { order, summary, inspection, files };
}
