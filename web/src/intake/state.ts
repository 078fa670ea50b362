// The page state of the open archive. One set per page: written only by the open flow (a whole
// open at a time) and by a reset; every card, the preview and the actions read it.
import type { ListingEntry } from "../core/listing";
import type { ArchiveSummary } from "../core/summary";
import type { InspectionResult } from "../core/findings";
import type { EntryReader } from "../actions/writeEntries";
import type { ArchiveInput } from "../engine/source";
import type { ListingVerdict, VerdictContext } from "../engine/verdict";
import type { PreparedOpen, RepairState, ZipDirectoryState } from "../core/repairHandoff";

/** What the page needs of an engine file: its name, size and engine position, and its data on request. */
export interface EntryHandle {
  readonly name: string;
  readonly size?: number;
  /** Position in the engine's header walk: what extraction asks for. */
  readonly index: number;
  extract(): Promise<Blob>;
}

/** One entry of the engine's header walk, of any type, as inspection sees it. */
export interface WalkEntry {
  readonly path: string;
  readonly size: number;
  /** File-type bits of the mode; absent when the engine gave an unknown type. */
  readonly type?: number;
  readonly index?: number;
  readonly link?: "hard" | "symbolic";
  readonly linkTarget?: string;
}

/** One element of an engine file list: the file and its folder prefix. */
export interface EntryRef {
  readonly file: EntryHandle;
  readonly path?: string;
}

/** What the open flow needs of one opened archive in the engine. */
export interface OpenSession {
  hasEncryptedData(): Promise<boolean | null>;
  usePassword(password: string): Promise<void>;
  getFilesArray(): Promise<readonly EntryRef[]>;
  /** One walk streaming the entries at these positions (extraction to a folder). */
  streamEntries(positions: readonly number[]): EntryReader;
  /** Several walks at once over runs of these positions (a large tar.gz), or null. */
  streamParts?(positions: readonly number[]): EntryReader[] | null;
  /** Every entry of the walk, before the file list collapses anything. */
  getEntries(): Promise<readonly WalkEntry[]>;
  /** The listing with the list's files and the verdict of both, built off the page's thread. */
  judge(context: VerdictContext): Promise<{
    entries: readonly WalkEntry[];
    refs: readonly EntryRef[];
    verdict: ListingVerdict;
  }>;
  /** The open has taken the listing: the session need not keep its own copy. */
  releaseListing?(): void;
  /** After the listing: what could not be read (the archive is damaged, its list may be incomplete). */
  readonly damage?: readonly string[];
  /** After the listing: some entry's header says it is encrypted. */
  readonly encryptedEntries?: boolean;
  /** After the listing: encrypted in a way the engine cannot decrypt (no password helps). */
  readonly undecryptable?: boolean;
  close(): unknown;
}

/** The engine as the open flow sees it: each open gets its own session (and worker). */
export interface ArchiveOpener {
  open(file: ArchiveInput, progress?: (bytesRead: number, size: number) => void): Promise<OpenSession>;
}

/** One listed file of the open archive. */
export interface ResultItem {
  entry: ListingEntry;
  file: EntryHandle;
  /** The inspection's blocked list holds `entry.rawPath` exactly. */
  blocked: boolean;
}

export interface PageState {
  currentItems: ResultItem[];
  /** Set exactly while an archive is open (the router's test). */
  currentSummary: ArchiveSummary | null;
  currentInspection: InspectionResult | null;
  currentArchiveName: string;
  /** Compared by identity. */
  selectedItem: ResultItem | null;
  currentSession: OpenSession | null;
  /** File entries of the engine's walk that the list does not show (one path twice, or under a file). */
  mergedEntries: number;
  /** Set when the open archive's names were repaired. */
  repairState: RepairState | null;
  /** Set when the open archive is a ZIP whose directory could be read. */
  zipDirectoryState: ZipDirectoryState | null;
}

export const pageState: PageState = {
  currentItems: [],
  currentSummary: null,
  currentInspection: null,
  currentArchiveName: "",
  selectedItem: null,
  currentSession: null,
  mergedEntries: 0,
  repairState: null,
  zipDirectoryState: null,
};

/** Makes a preparation's states the page's (null clears both, as a reset does). */
export function commitOpenState(prepared: PreparedOpen | null): void {
  pageState.repairState = prepared?.repairState ?? null;
  pageState.zipDirectoryState = prepared?.zipDirectoryState ?? null;
}

/** What ends the reads of an input once the page lets it go (the window's ranged address). */
const inputReleases = new WeakMap<object, () => void>();
/** The input each session was opened from. */
const sessionInputs = new WeakMap<OpenSession, ArchiveInput>();

export function onInputRelease(input: ArchiveInput, release: () => void): void {
  inputReleases.set(input, release);
}

/** Ends the input's reads, once; nothing for an input that needs no ending. */
export function releaseInput(input: ArchiveInput | undefined): void {
  const release = input && inputReleases.get(input);
  if (!release) return;
  inputReleases.delete(input);
  try {
    release();
  } catch {
    // the shell is going away: nothing is read there any more anyway
  }
}

/** The session reads this input: closing the session ends the input's reads too. */
export function bindSessionInput(session: OpenSession, input: ArchiveInput): void {
  sessionInputs.set(session, input);
}

/** Ends a session without letting its failure escape: it is being let go either way. */
export function closeSession(session: OpenSession | null): void {
  if (!session) return;
  try {
    void Promise.resolve(session.close()).catch(() => undefined);
  } catch {
    // already gone
  }
  releaseInput(sessionInputs.get(session));
}
