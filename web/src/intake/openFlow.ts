// The road of one archive into the page: repair hand-off, engine, listing, summary, inspection
// (with the raw ZIP directory pass), blocked flags, then the result view.
//
// An open builds everything first and installs it in one step at the end, so a failed open leaves
// the archive open before whole (cards, items, session, and its repair and directory states).
// Only once the new listing is in hand, when nothing can fail any more, is the old one let go.
// Opens may overlap (a pick during a slow open, an "open-file" event): only the latest one may
// install its state; a superseded open closes the session it made itself.
import { blockedBy, combineVerdicts } from "../core/openVerdict";
import type { ZipDirectoryState } from "../core/repairHandoff";
import { inputRangeReader, prepareEngineInput } from "../engine/archiveReads";
import { checkOutsideData } from "../core/outsideData";
import { translate } from "../i18n";
import { formatByteSize } from "../i18n/size";
import { byId, clearHash, hideStatus, showError } from "../views/dom";
import { nameOfInput, type ArchiveInput } from "../engine/source";
import { fileNameOf } from "../engine/entry";
import {
  foldedDuplicates,
  inspectRawDirectory,
  listEntryOf,
  listPathOf,
  tieToEngine,
  type VerdictContext,
} from "../engine/verdict";
import { startProgress } from "../views/progress";
import { emptyFileMessage, openErrorText } from "./openError";
import { askPassword, checkPassword } from "./password";
import { route } from "../views/router";
import { bindSessionInput, closeSession, releaseInput } from "./state";
import { commitOpenState, pageState, type FoldedFile, type ResultItem } from "../page/state";
import type { ArchiveOpener, OpenSession } from "../engine/contract";

let engine: ArchiveOpener | null = null;
/** Counts opens and resets; an open whose ticket is no longer the latest has been superseded. */
let latestTicket = 0;

/** Set once at start-up: the engine every open goes through. */
export function useEngine(opener: ArchiveOpener): void {
  engine = opener;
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
    const pending = await prepareEngineInput(file);
    if (superseded()) return;
    const size = pending.file.size;
    // The findings outside the listed entries: the worker judges them with the directory of the
    // file it reads; a repaired copy is not the file to judge, so the page judges the original,
    // beside the engine's open (a file that cannot be read fails there).
    const judgeOutside = () =>
      checkOutsideData(inputRangeReader(file), file.size, pending.cd).catch(
        (error: unknown) => (console.error(error), []),
      );
    const outside = pending.file === file ? null : judgeOutside();
    line.update(translate("open.progress", { bytes: formatByteSize(0), size: formatByteSize(size) }));
    session = await engine.open(pending.file, (bytes) =>
      line.update(
        translate("open.progress", { bytes: formatByteSize(Math.min(bytes, size)), size: formatByteSize(size) }),
      ),
    );
    bindSessionInput(session, file);
    if (superseded()) return closeSession(session);
    // A ZIP's own directory is judged by a second worker while the session's worker lists.
    if (pending.file === file && pending.cd)
      session.judgeDirectoryAside?.({ name: nameOfInput(file), physicalSize: file.size });

    // The worker lists and judges the listing while the page decodes the directory's names and
    // judges the raw directory; the engine's answer on encryption, worked out by the walk from
    // the headers it reads anyway (no pass of its own over the file), is part of that verdict.
    const context: VerdictContext = {
      name: nameOfInput(file),
      physicalSize: file.size,
      encrypted: false,
      // A repaired copy's directory is not the one to judge: the page judges the original's.
      judgeDirectory: pending.file === file,
    };
    const judged = session.judge(context, true);
    // Awaited below; this only keeps an early failure from going unhandled.
    judged.catch(() => undefined);
    const prepared = pending.complete();
    const directory = prepared.zipDirectoryState;
    const raw = directory && !context.judgeDirectory ? inspectRawDirectory(context, directory) : null;

    const listing = await judged;
    if (superseded()) return closeSession(session);
    const hinted = (listing.encrypted === undefined ? await session.hasEncryptedData() : listing.encrypted) === true;
    if (superseded()) return closeSession(session);
    if (hinted) {
      await settlePassword(nameOfInput(file), session, directory, superseded);
      if (superseded()) return closeSession(session);
    }
    const { entries: walked, refs, verdict } = listing;
    // A listing judged on the page (a password was asked for first) comes without them.
    const outsideFindings = verdict.outside ?? (await (outside ?? judgeOutside()));
    if (superseded()) return closeSession(session);
    // The walk may show encrypted entries the engine's first answer missed.
    const encrypted = hinted || session.encryptedEntries === true;
    // What the page keeps of the listing is built below; a second copy in the session would
    // double what this archive holds for as long as it stays open.
    session.releaseListing?.();

    // From here on nothing waits: the archive shown so far is replaced for certain. It is let go
    // before the new state is built, so that the collections this work sets off can reclaim it
    // (its worker ends now too); the new state is then installed in one step.
    if (pageState.currentSession !== session) clearOpenState();
    replacing = true;
    const items: ResultItem[] = refs.map((ref) => ({
      entry: listEntryOf((ref.path ?? "") + ref.file.name, ref.file.size ?? 0, ref.file.index, encrypted),
      file: ref.file,
      blocked: false,
    }));
    const summary = verdict.summary;
    if (session.undecryptable) summary.undecryptable = true;
    const rawVerdict = directory
      ? (verdict.directory ??
        tieToEngine(
          raw ?? inspectRawDirectory(context, directory),
          directory,
          walked.map((e) => e.path),
          prepared.engineCopy ?? null,
        ))
      : null;
    const inspection = combineVerdicts(verdict.inspection, rawVerdict, outsideFindings);
    const blocked = blockedBy(inspection);
    for (const item of items) item.blocked = blocked(item.entry);
    const files = verdict.files;
    // One path twice (two spellings of a name are one path once recomposed): the list shows the
    // last, extraction writes every one of them, each under a free name.
    let foldedFiles: FoldedFile[] = [];
    if (files > items.length) {
      const listed = items.map((item) => item.file.index);
      foldedFiles = foldedDuplicates(walked, listed).map((position) => {
        const { path, size } = walked[position]!;
        const entry = listEntryOf(listPathOf(path, fileNameOf(path)), size, position, encrypted);
        return { entry, file: { index: position, size }, blocked: blocked(entry) };
      });
    }

    pageState.currentItems = items;
    pageState.currentSummary = summary;
    pageState.currentInspection = inspection;
    pageState.currentArchiveName = nameOfInput(file);
    pageState.selectedItem = null;
    pageState.currentSession = session;
    pageState.mergedEntries = Math.max(0, files - items.length);
    pageState.foldedFiles = foldedFiles;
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
  // marketing blocks of the web page): its name and verdict come first. Scrolled in the frame
  // that lays the new view out anyway, rather than forcing a layout of it here.
  const result = byId("result");
  if (typeof requestAnimationFrame === "function")
    requestAnimationFrame(() => {
      if (!result.hidden) result.scrollIntoView?.({ block: "start" });
    });
  else result.scrollIntoView?.({ block: "start" });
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
  } catch {
    // No network and no stored copy (offline, never fetched): say so. A bad body fails in openArchive.
    if (ticket === latestTicket) showError(translate("drop.sampleOffline"));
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
  pageState.foldedFiles = [];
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
