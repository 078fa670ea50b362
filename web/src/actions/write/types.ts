// The records a write run takes and gives: what the engine hands over, and what the caller sees.
import type { EntryFailure, FailureReason } from "../outcomes";
import type { EntryReader, StreamOptions } from "../../engine/contract";

export type { EntryBatchLike, EntryPiece, EntryReader, StoredBytes } from "../../engine/contract";

/** What extraction needs of a `ResultItem`: its path, its blocked flag and its engine position. */
export interface ExtractableItem {
  entry: { path: string };
  blocked: boolean;
  file: { index: number; size?: number };
}

export interface EntrySource {
  streamEntries(positions: readonly number[], options?: StreamOptions): EntryReader;
  /**
   * Several walks that together give these positions, each over a contiguous run of them, to be
   * read at once; null when one walk is best.
   */
  streamParts?(positions: readonly number[]): EntryReader[] | null;
}

export interface WriteProgress {
  /** Files written whole. */
  files: number;
  /** Entries given up (see `WriteResult.failed`). */
  failed: number;
  totalFiles: number;
  bytes: number;
  totalBytes: number;
}

export interface WriteResult<T extends ExtractableItem = ExtractableItem> {
  written: number;
  /** Entries that were not blocked yet could not be written, each with its reason (the first few thousand). */
  failed: EntryFailure[];
  /** How many failed in all. */
  failedCount: number;
  /** Items left out because their path could climb out of the folder or name a stream. */
  unwritable: T[];
  cancelled: boolean;
  /** Why the walk of the archive stopped before its end, when it did. */
  stopped: FailureReason | null;
}
