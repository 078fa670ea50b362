// What the page asks of the engine: an opener, the session of one open archive, its entries and
// the walks that stream their data. The engine's classes meet these; the page depends on them only.
import type { ArchiveInput } from "./source";
import type { ListingVerdict, VerdictContext } from "./verdict";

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
  /**
   * The whole entry lies as is in the archive, `size` bytes at `offset` with this CRC-32: the
   * writer copies it from there (see `EntryReader.archiveAddress`) and checks it itself.
   */
  stored?: StoredBytes | null;
}

/** Where a stored entry's bytes lie in the archive, and their CRC-32. */
export interface StoredBytes {
  offset: number;
  size: number;
  crc: number;
}

/** What a walk is asked for. */
export interface StreamOptions {
  /** Large stored entries may come as `stored` pieces, when the archive can be copied from in place. */
  stored?: boolean;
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
  /** The archive's ranged address, where `stored` pieces are copied from. */
  readonly archiveAddress?: string | null;
}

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
  streamEntries(positions: readonly number[], options?: StreamOptions): EntryReader;
  /** Several walks at once over runs of these positions (a large tar.gz), or null. */
  streamParts?(positions: readonly number[]): EntryReader[] | null;
  /** Every entry of the walk, before the file list collapses anything. */
  getEntries(): Promise<readonly WalkEntry[]>;
  /**
   * The listing with the list's files and the verdict of both, built off the page's thread;
   * `askEncryption`: judged with the engine's answer on encrypted data, handed back as `encrypted`
   * (a session that does not answer leaves it out: `hasEncryptedData` then tells).
   */
  judge(
    context: VerdictContext,
    askEncryption?: boolean,
  ): Promise<{
    entries: readonly WalkEntry[];
    refs: readonly EntryRef[];
    verdict: ListingVerdict;
    encrypted?: boolean | null;
  }>;
  /**
   * Starts judging the archive's own ZIP directory beside the listing, where another worker can;
   * `judge` asked to judge the directory then takes that work.
   */
  judgeDirectoryAside?(context: { name: string; physicalSize: number }): void;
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
