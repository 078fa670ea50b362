// The page state of the open archive. One set per page: written only by the open flow (a whole
// open at a time) and by a reset; every card, the preview and the actions read it.
import type { ListingEntry } from "../core/listing";
import type { ArchiveSummary } from "../core/summary";
import type { InspectionResult } from "../core/findings";
import type { EntryHandle, OpenSession } from "../engine/contract";
import type { PreparedOpen, RepairState, ZipDirectoryState } from "../core/repairHandoff";

/** One listed file of the open archive. */
export interface ResultItem {
  entry: ListingEntry;
  file: EntryHandle;
  /** The inspection's blocked list holds `entry.rawPath` exactly. */
  blocked: boolean;
}

/** A file the list folds into a later one of the same path: extraction writes it too. */
export interface FoldedFile {
  entry: ListingEntry;
  file: { index: number; size: number };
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
  /** The merged entries that share a listed file's path, in walk order. */
  foldedFiles: FoldedFile[];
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
  foldedFiles: [],
  repairState: null,
  zipDirectoryState: null,
};

/** Makes a preparation's states the page's (null clears both, as a reset does). */
export function commitOpenState(prepared: PreparedOpen | null): void {
  pageState.repairState = prepared?.repairState ?? null;
  pageState.zipDirectoryState = prepared?.zipDirectoryState ?? null;
}
