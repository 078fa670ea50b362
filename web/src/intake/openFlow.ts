// The road of one archive into the page: repair hand-off, engine, listing, summary, inspection
// (with the raw ZIP directory pass), blocked flags, then the result view.
//
// An open builds everything first and installs it in one step at the end, so a failed open leaves
// the archive open before whole (cards, items, session, and its repair and directory states).
// Only once the new listing is in hand, when nothing can fail any more, is the old one let go.
// Opens may overlap (a pick during a slow open, an "open-file" event): only the latest one may
// install its state; a superseded open closes the session it made itself.
import { extensionOf, formatSize, toPosixPath, type Listing, type ListingEntry } from "../core/listing";
import { makeFindings, mergeInspections, type InspectionResult } from "../core/findings";
import { inspect } from "../core/inspect";
import { summarize } from "../core/summary";
import { findOverlaps, overlappingEntries, toListingEntries } from "../core/centralDirectory";
import { directoryToEngine } from "../core/zipIdentity";
import { inputRangeReader, prepareForOpen, type PreparedOpen, type ZipDirectoryState } from "../core/repairHandoff";
import { checkOutsideData } from "../core/outsideData";
import { translate } from "../i18n";
import { byId, clearHash, hideStatus, showError } from "../views/dom";
import { nameOfInput, type ArchiveInput } from "../engine/source";
import { startProgress } from "../views/progress";
import { emptyFileMessage, openErrorText } from "./openError";
import { askPassword, checkPassword } from "./password";
import { route } from "../views/router";
import {
  bindSessionInput,
  closeSession,
  commitOpenState,
  pageState,
  releaseInput,
  type ArchiveOpener,
  type EntryRef,
  type OpenSession,
  type ResultItem,
  type WalkEntry,
} from "./state";

let engine: ArchiveOpener | null = null;
/** Counts opens and resets; an open whose ticket is no longer the latest has been superseded. */
let latestTicket = 0;

/** Set once at start-up: the engine every open goes through. */
export function useEngine(opener: ArchiveOpener): void {
  engine = opener;
}

function entryOf(ref: EntryRef, encrypted: boolean): ListingEntry {
  const rawPath = (ref.path ?? "") + ref.file.name;
  const entry: ListingEntry = {
    rawPath,
    path: toPosixPath(rawPath),
    isDir: false,
    size: ref.file.size ?? 0,
    packedSize: null,
    modified: null,
    encrypted,
    crc: null,
    method: null,
    attributes: null,
    isSymlink: false,
    linkTarget: null,
  };
  if (ref.file.index !== undefined && ref.file.index >= 0) entry.index = ref.file.index;
  return entry;
}

const fileType = 0o100000;
const dirType = 0o040000;
// Symbolic links, sockets, block and character devices, FIFOs: written out, each is a link or a
// device, never plain data.
const linkOrDeviceTypes: ReadonlySet<number> = new Set([0o120000, 0o140000, 0o060000, 0o020000, 0o010000]);

/** One entry of the engine's walk as inspection sees it: every type, its own path, its index. */
function walkEntryOf(walked: WalkEntry, position: number, encrypted: boolean): ListingEntry {
  const isDir = walked.type === dirType;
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

function listingOf(file: ArchiveInput, entries: ListingEntry[], prepared: PreparedOpen): Listing {
  const name = nameOfInput(file);
  return {
    path: name,
    type: extensionOf(name) || null,
    physicalSize: file.size,
    entries,
    warnings: [],
    props: {},
    codepage: null,
    nameEncoding: prepared.repairState?.encoding ?? null,
    compressedTar: false,
  };
}

/**
 * The inspection of a ZIP's raw central directory, with the overlapping-data check: it sees what
 * the engine list lacks (folders, links, per-entry flags, packed sizes and methods). Its blocked
 * records are handed on as the engine entries they are.
 */
function rawDirectoryPass(
  listing: Listing,
  prepared: PreparedOpen,
  directory: ZipDirectoryState,
  enginePaths: readonly string[],
): Pick<InspectionResult, "findings" | "blocked" | "blockedEntries"> {
  const records = toListingEntries(directory.cd, directory.names);
  records.forEach((record, i) => (record.index = directory.cd.entries[i]!.index));
  const raw = inspect({ ...listing, entries: records });
  const overlapIndices = overlappingEntries(directory.cd).map((i) => directory.cd.entries[i]!.index);
  const overlaps = findOverlaps(directory.cd, directory.names);
  const overlapFinding = overlaps.length ? makeFindings([{ code: "OVERLAPPING_ENTRIES", samples: overlaps }]) : [];
  const tied = directoryToEngine(directory.cd, directory.names, enginePaths, prepared.engineCopy ?? null);
  const blockedEntries: number[] = [];
  for (const index of [...(raw.blockedEntries ?? []), ...overlapIndices])
    blockedEntries.push(...(tied.get(index) ?? []));
  return { findings: [...raw.findings, ...overlapFinding], blocked: [...raw.blocked, ...overlaps], blockedEntries };
}

/**
 * Opens a File (or, in the desktop window, an emitted file's ranged address): never throws; a
 * failure shows the open error and changes nothing else.
 */
export async function openArchive(file: ArchiveInput): Promise<void> {
  await openWithTicket(file, ++latestTicket);
}

async function openWithTicket(file: ArchiveInput, ticket: number): Promise<void> {
  const superseded = () => ticket !== latestTicket;
  showError();
  let session: OpenSession | null = null;
  let replacing = false;
  // Shown only when the open takes longer than half a second.
  const line = startProgress();
  try {
    if (!engine) throw new Error("archive engine not started");
    // No format is empty: a file of no bytes is no archive, not one with nothing in it.
    if (file.size === 0) throw new Error(emptyFileMessage);
    const prepared = await prepareForOpen(file);
    if (superseded()) return;
    const size = prepared.file.size;
    // Beside the engine's open; a file that cannot be read fails there.
    const outside = checkOutsideData(inputRangeReader(file), file.size, prepared.zipDirectoryState?.cd ?? null).catch(
      (error: unknown) => (console.error(error), []),
    );
    line.update(translate("open.progress", { bytes: formatSize(0), size: formatSize(size) }));
    session = await engine.open(prepared.file, (bytes) =>
      line.update(translate("open.progress", { bytes: formatSize(Math.min(bytes, size)), size: formatSize(size) })),
    );
    bindSessionInput(session, file);
    if (superseded()) return closeSession(session);

    const hinted = (await session.hasEncryptedData()) === true;
    if (superseded()) return closeSession(session);
    if (hinted) {
      await settlePassword(nameOfInput(file), session, prepared.zipDirectoryState, superseded);
      if (superseded()) return closeSession(session);
    }
    const listingDone = Promise.all([session.getFilesArray(), session.getEntries(), outside]);
    listingDone.catch(() => undefined); // awaited below; only keeps an early failure from going unhandled
    const [refs, walked, outsideFindings] = await listingDone;
    if (superseded()) return closeSession(session);
    const encrypted = hinted || session.encryptedEntries === true;
    const damage = [...(session.damage ?? [])];
    // What the page keeps of the listing is built below; a second copy in the session would
    // double what this archive holds for as long as it stays open.
    session.releaseListing?.();

    // From here on nothing waits: the archive shown so far is replaced for certain. It is let go
    // before the new state is built, so that the collections this work sets off can reclaim it
    // (its worker ends now too); the new state is then installed in one step.
    if (pageState.currentSession !== session) clearOpenState();
    replacing = true;
    const items: ResultItem[] = refs.map((ref) => ({ entry: entryOf(ref, encrypted), file: ref.file, blocked: false }));
    const summary = summarize(
      listingOf(
        file,
        items.map((item) => item.entry),
        prepared,
      ),
    );
    if (session.undecryptable) summary.undecryptable = true;
    // The verdict covers every entry the engine reported, not only the ones the list keeps.
    const everything = {
      ...listingOf(
        file,
        walked.map((entry, i) => walkEntryOf(entry, i, encrypted)),
        prepared,
      ),
      damage,
    };
    const directory = prepared.zipDirectoryState;
    const listed = directory
      ? mergeInspections(
          inspect(everything),
          rawDirectoryPass(
            everything,
            prepared,
            directory,
            walked.map((e) => e.path),
          ),
        )
      : inspect(everything);
    const inspection = outsideFindings.length
      ? mergeInspections(listed, { findings: outsideFindings, blocked: [] })
      : listed;
    const blockedNames = new Set(inspection.blocked);
    const blockedEntries = new Set(inspection.blockedEntries ?? []);
    for (const item of items) {
      const index = item.entry.index;
      item.blocked = (index !== undefined && blockedEntries.has(index)) || blockedNames.has(item.entry.rawPath);
    }
    const files = walked.reduce((n, entry) => n + (entry.type === fileType ? 1 : 0), 0);

    pageState.currentItems = items;
    pageState.currentSummary = summary;
    pageState.currentInspection = inspection;
    pageState.currentArchiveName = nameOfInput(file);
    pageState.selectedItem = null;
    pageState.currentSession = session;
    pageState.mergedEntries = Math.max(0, files - items.length);
    commitOpenState(prepared);
  } catch (error) {
    console.error(error);
    if (session && session !== pageState.currentSession) closeSession(session);
    if (!superseded()) showError(openErrorText(nameOfInput(file), error));
    // The archive shown before was let go already: show none rather than half of it.
    if (replacing) route();
    return;
  } finally {
    line.finish();
    // An open that made no session holds nothing of its input any more.
    if (!session) releaseInput(file);
  }
  hideStatus();
  byId<HTMLInputElement>("filter").value = "";
  clearHash();
  route();
  // A new archive opens at its own top, not where the last one was scrolled to (nor below the
  // marketing blocks of the web page): its name and verdict come first.
  byId("result").scrollIntoView?.({ block: "start" });
}

/** The paths of a ZIP's encrypted file entries, from its directory's flags; null for other archives. */
function encryptedPathsOf(directory: ZipDirectoryState | null): Set<string> | null {
  if (!directory) return null;
  const paths = new Set<string>();
  directory.cd.entries.forEach((entry, index) => {
    const name = directory.names[index];
    if (entry.flags & 1 && !name.endsWith("/")) paths.add(name);
  });
  return paths;
}

/**
 * Asks for the password until one opens an encrypted entry, the engine cannot tell, or the user
 * cancels (the list then follows without a password, as before).
 */
async function settlePassword(
  archiveName: string,
  session: OpenSession,
  directory: ZipDirectoryState | null,
  superseded: () => boolean,
): Promise<void> {
  const encryptedPaths = encryptedPathsOf(directory);
  // An archive whose very list cannot be read (a 7z with encrypted headers) fails here, before
  // a password is asked for that the engine could not use anyway.
  await session.getFilesArray();
  // Encrypted where the engine cannot decrypt (7-Zip, RAR): the summary says so instead.
  if (superseded() || session.undecryptable) return;
  for (let wrong = false; ; wrong = true) {
    const password = await askPassword(archiveName, wrong);
    if (!password || superseded()) return;
    await session.usePassword(password);
    if ((await checkPassword(await session.getFilesArray(), encryptedPaths)) !== "wrong") return;
    if (superseded()) return;
  }
}

/** Opens a demo archive served beside the page under its display name. */
export async function openSample(address: string, displayName: string): Promise<void> {
  // The ticket is taken at the click, not when the download ends: the demo clicked last wins.
  const ticket = ++latestTicket;
  let blob: Blob;
  try {
    blob = await (await fetch(address)).blob();
  } catch (error) {
    // An outright network failure ends the action quietly; a bad body fails in openArchive.
    console.error(error);
    return;
  }
  if (ticket !== latestTicket) return;
  await openWithTicket(new File([blob], displayName, { type: "application/zip" }), ticket);
}

/** Closes the open archive's session and empties the page state. */
function clearOpenState(): void {
  closeSession(pageState.currentSession);
  pageState.currentSession = null;
  pageState.currentItems = [];
  pageState.currentSummary = null;
  pageState.currentInspection = null;
  pageState.selectedItem = null;
  pageState.mergedEntries = 0;
  commitOpenState(null);
}

/** Forgets the open archive and shows the intro view; an open still running is superseded. */
export function resetApp(): void {
  latestTicket++;
  clearOpenState();
  // The error line stands above every view, so a stale one would follow the user back.
  showError();
  byId<HTMLInputElement>("file").value = "";
  clearHash();
  route();
}
