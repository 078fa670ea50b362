// Writes archive entries into a chosen folder through the File System Access interface, never
// outside it and never over anything that is already there. The data comes from one walk of the
// archive in archive order, a chunk at a time: no entry is held whole, whatever its size.
import { pathSegments } from "../core/listing";
import { isTaken, splitName } from "./freeName";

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
}

export interface EntryBatchLike {
  data: Uint8Array;
  entries: readonly EntryPiece[];
}

/** One walk over the wanted entries: batches in archive order, then null. */
export interface EntryReader {
  next(): Promise<EntryBatchLike | null>;
  cancel(): Promise<void>;
}

export interface EntrySource {
  streamEntries(positions: readonly number[]): EntryReader;
}

export interface WriteProgress {
  files: number;
  totalFiles: number;
  bytes: number;
  totalBytes: number;
}

export interface WriteResult {
  written: number;
  cancelled: boolean;
}

/** "." and ".." could climb out of the folder; ":" names a stream or a drive on Windows. */
export function isWritablePath(segments: readonly string[]): boolean {
  return segments.length > 0 && segments.every((s) => s !== "." && s !== ".." && !s.includes(":"));
}

/** A file being written: its folder and name (to take it away again) and its stream. */
interface OpenFile {
  folder: FileSystemDirectoryHandle;
  name: string;
  stream: FileSystemWritableFileStream;
}

/**
 * A create that finds its name taken: the desktop window creates files exclusively and says so
 * with these, when a file appeared between the name test and the create.
 */
const NAME_TAKEN = new Set(["NoModificationAllowedError", "TypeMismatchError"]);
/** Creates refused one after another before the entry is given up (a folder gone bad, not names). */
const MAX_REFUSED_CREATES = 64;

/** The first free name from `wanted` on, created empty and opened for writing. */
async function createFreeFile(folder: FileSystemDirectoryHandle, wanted: string): Promise<OpenFile> {
  const [stem, ending] = splitName(wanted, "file");
  let refused = 0;
  for (let k = 1; ; k++) {
    const name = k === 1 ? wanted : `${stem} (${k})${ending}`;
    if (await isTaken(folder, name)) continue;
    let handle: FileSystemFileHandle;
    try {
      handle = await folder.getFileHandle(name, { create: true });
      // A browser hands back a file that another writer made in between: leave it alone.
      if ((await handle.getFile()).size > 0) continue;
    } catch (error) {
      if (!(error instanceof DOMException && NAME_TAKEN.has(error.name)) || ++refused >= MAX_REFUSED_CREATES)
        throw error;
      continue;
    }
    try {
      return { folder, name, stream: await handle.createWritable() };
    } catch (error) {
      await folder.removeEntry(name).catch(() => undefined);
      throw error;
    }
  }
}

/** Folders of one run by their path below the target: each is looked up or made once. */
type FolderCache = Map<string, Promise<FileSystemDirectoryHandle>>;

async function openEntryFile(
  target: FileSystemDirectoryHandle,
  segments: readonly string[],
  folders: FolderCache,
): Promise<OpenFile> {
  let folder: Promise<FileSystemDirectoryHandle> = Promise.resolve(target);
  let key = "";
  for (const segment of segments.slice(0, -1)) {
    key += `${segment}\0`;
    const path = key;
    let next = folders.get(path);
    if (!next) {
      const parent = folder;
      next = parent.then((f) => f.getDirectoryHandle(segment, { create: true }));
      // A failed lookup is tried again by the next entry that needs it.
      next.catch(() => folders.delete(path));
      folders.set(path, next);
    }
    folder = next;
  }
  return createFreeFile(await folder, segments[segments.length - 1]);
}

/** The file is ours and unfinished: take it away rather than leave a partial copy behind. */
async function discard(file: OpenFile): Promise<void> {
  await file.stream.abort().catch(() => undefined);
  await file.folder.removeEntry(file.name).catch(() => undefined);
}

/**
 * Writes every item that is not blocked into `target`, in archive order. An item that cannot be
 * written is passed over and the run goes on. When `signal` aborts, the file being written is
 * taken away and the run ends: what is left are whole files only.
 */
export async function writeEntries(
  target: FileSystemDirectoryHandle,
  items: readonly ExtractableItem[],
  source: EntrySource,
  progress: (state: WriteProgress) => void,
  signal?: AbortSignal,
): Promise<WriteResult> {
  const wanted = items.filter((item) => !item.blocked);
  const byIndex = new Map<number, { item: ExtractableItem; segments: string[] }>();
  let totalBytes = 0;
  for (const item of wanted) {
    const segments = pathSegments(item.entry.path);
    if (!isWritablePath(segments)) continue;
    byIndex.set(item.file.index, { item, segments });
    totalBytes += item.file.size ?? 0;
  }
  const state: WriteProgress = { files: 0, totalFiles: wanted.length, bytes: 0, totalBytes };
  if (byIndex.size === 0) return { written: 0, cancelled: false };

  const reader = source.streamEntries([...byIndex.keys()]);
  const folders: FolderCache = new Map();
  let open: OpenFile | null = null;
  // The entry whose pieces are passed over (it could not be created or written).
  let skipping = -1;
  const skip = async (index: number, path: string, error: unknown) => {
    console.warn(`extract: skipped ${path}: ${String(error)}`);
    if (open) await discard(open);
    open = null;
    skipping = index;
  };
  try {
    for (let batch = await reader.next(); batch; batch = await reader.next()) {
      for (const piece of batch.entries) {
        if (signal?.aborted) break;
        const wantedEntry = byIndex.get(piece.index);
        if (!wantedEntry) continue;
        if (piece.first) {
          skipping = -1;
          if (piece.error === null) {
            try {
              open = await openEntryFile(target, wantedEntry.segments, folders);
            } catch (error) {
              await skip(piece.index, wantedEntry.item.entry.path, error);
            }
          }
        }
        if (skipping === piece.index) continue;
        if (piece.error !== null) {
          await skip(piece.index, wantedEntry.item.entry.path, piece.error);
          continue;
        }
        const file: OpenFile | null = open;
        if (!file) continue;
        try {
          if (piece.end > piece.start) {
            await file.stream.write(batch.data.subarray(piece.start, piece.end) as Uint8Array<ArrayBuffer>);
            state.bytes += piece.end - piece.start;
          }
          if (piece.last) {
            await file.stream.close();
            open = null;
            state.files += 1;
          }
        } catch (error) {
          await skip(piece.index, wantedEntry.item.entry.path, error);
          continue;
        }
        progress({ ...state });
      }
      if (signal?.aborted) break;
    }
  } finally {
    const unfinished: OpenFile | null = open;
    if (unfinished) await discard(unfinished);
    if (signal?.aborted) await reader.cancel();
  }
  return { written: state.files, cancelled: signal?.aborted ?? false };
}
