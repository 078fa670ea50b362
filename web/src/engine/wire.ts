// The records that cross the engine worker's boundary: listings, entry batches, read progress.
import type { TarTail } from "../core/outsideData";
import type { StoredBytes } from "./contract";
import type { EntryFailureReason } from "./entry";

/** Packed entries (see unpackEntries) and the warning texts of the walk, as bytes. */
export interface PackedListing {
  entries: Uint8Array;
  warnings: Uint8Array[];
  /** What could not be read (damaged headers, a stream that fails its check or ends early). */
  damage: string[];
  /** The format as libarchive names it ("Empty file", "tar", "ZIP 2.0 (deflation)", ...). */
  format: string;
  /** A tar with more than zeros after its end marker: what is there. */
  afterEnd?: TarTail | null;
  /**
   * A gzip-compressed tar listed cleanly to its end: each entry's header offset in the inflated
   * stream, and that stream's size. Extraction can then start part way, several walks at once.
   */
  ranges?: { positions: Float64Array; size: number } | null;
}

/**
 * One piece of an entry inside a batch: `data.subarray(start, end)` are its next bytes. `first`
 * when the entry begins in this batch, `last` when it ends in it. A failed entry ends with a
 * piece whose `error` (the engine's text) and `reason` are set, possibly after all of its bytes
 * were given (its check fails at its end): nothing written of it may stay. An entry is whole and
 * checked only when its last piece has no error.
 */
export interface BatchEntry {
  index: number;
  size: number;
  start: number;
  end: number;
  first: boolean;
  last: boolean;
  error: string | null;
  reason: EntryFailureReason | null;
  /** The whole entry lies as is in the archive (see `EntryPiece.stored`). */
  stored?: StoredBytes;
}

/** A step of an entry stream: the bytes of one buffer shared by its pieces, in archive order. */
export interface EntryBatch {
  data: Uint8Array;
  entries: BatchEntry[];
  done: boolean;
  /** Where the walk's last read of the archive ended (to read ahead from). */
  readEnd?: number;
}

/** Bytes of the archive at `offset`, read ahead by the page for the walk to come. */
export interface AheadBytes {
  offset: number;
  bytes: Uint8Array;
}

/** Progress of a long read of the source: bytes read so far of the archive's size. */
export type ReadProgress = (bytesRead: number, size: number) => void;
