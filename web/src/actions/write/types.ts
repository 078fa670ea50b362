// The records a write run takes and gives: what the engine hands over, and what the caller sees.
import type { EntryFailure, FailureReason } from "../outcomes";

/** What extraction needs of a `ResultItem`: its path, its blocked flag and its engine position. */
export interface ExtractableItem {
  entry: { path: string };
  blocked: boolean;
  file: { index: number; size?: number };
}

/** A piece of an entry's data in a batch (see the engine's `EntryBatch`). */
export interface EntryPiece {
  index: number;
  start: number;
  end: number;
  first: boolean;
  last: boolean;
  error: string | null;
  /** The kind of the failure, where the engine says it (see `FailureReason`). */
  reason?: string | null;
}

export interface EntryBatchLike {
  data: Uint8Array;
  entries: readonly EntryPiece[];
}

/** One walk over the wanted entries: batches in archive order, then null. */
export interface EntryReader {
  next(): Promise<EntryBatchLike | null>;
  cancel(): Promise<void>;
  /** A batch whose bytes are no longer needed: its buffer may be used again. */
  release?(batch: EntryBatchLike): void;
}

export interface EntrySource {
  streamEntries(positions: readonly number[]): EntryReader;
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
