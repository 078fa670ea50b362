// What the page and the compress worker say to each other.

/** A run of consecutive entries, written by one worker into one stretch of the archive. */
export interface RunRequest {
  /** The run's place among the runs. */
  run: number;
  names: string[];
  /** Lent (transferred) by the page; every one comes back in the reply. */
  files: Uint8Array[];
  /** The time of writing, the same for every entry of one archive. */
  mtime: number;
}

export type RunReply = {
  run: number;
  /** The lent files, given back in their order. */
  files: Uint8Array[];
} & (
  | {
      /** The run's local records (headers, names, compressed data) end to end. */
      local: Blob;
      /** Each entry's local record length and central header (its offset still to be set). */
      localSizes: number[];
      centrals: Uint8Array[];
    }
  | { error: string }
);

/** The worker's first message: it has loaded, and may be lent files. */
export const READY = "ready";
