// What the page and the compress worker say to each other.

/** One entry's bytes, or a run of them: a large file goes over in slices, each copied in its own task. */
export interface PieceRequest {
  /** The entry's place in the archive. */
  index: number;
  name: string;
  /** The whole file's length. */
  size: number;
  /** Where `chunk` starts in the file. */
  offset: number;
  chunk: Uint8Array;
  /** The time of writing, the same for every entry of one archive. */
  mtime: number;
}

export type PieceReply =
  { index: number; local: Blob; localSize: number; central: Uint8Array } | { index: number; error: string };
