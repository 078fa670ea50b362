// Writes archive entries into a chosen folder through the File System Access interface,
// never outside it and never over anything that is already there.
import { pathSegments } from "../core/listing";
import { freeName } from "./freeName";

/** What extraction needs of a `ResultItem`. */
export interface ExtractableItem {
  entry: { path: string };
  blocked: boolean;
  file: { extract(): Promise<Blob> };
}

/** "." and ".." could climb out of the folder; ":" names a stream or a drive on Windows. */
export function isWritablePath(segments: readonly string[]): boolean {
  return segments.length > 0 && segments.every((s) => s !== "." && s !== ".." && !s.includes(":"));
}

async function writeFile(folder: FileSystemDirectoryHandle, wanted: string, data: Blob): Promise<void> {
  // The name test runs right before the create. Should another writer have taken the name in
  // between (the create then returns its file), that file is left alone and the test runs again;
  // a name that keeps answering "free" yet holds data (a lookup the file system folds) is given up.
  for (let attempt = 0; attempt < 3; attempt++) {
    const name = await freeName(folder, wanted, "file");
    const handle = await folder.getFileHandle(name, { create: true });
    if ((await handle.getFile()).size > 0) continue;
    let stream: FileSystemWritableFileStream | null = null;
    try {
      stream = await handle.createWritable();
      await stream.write(data);
      await stream.close();
      return;
    } catch (error) {
      // The file is ours and empty: take it away again rather than leave a hollow copy behind.
      await stream?.abort().catch(() => undefined);
      await folder.removeEntry(name).catch(() => undefined);
      throw error;
    }
  }
  throw new Error(`no free name for ${wanted}`);
}

async function writeOne(target: FileSystemDirectoryHandle, segments: readonly string[], item: ExtractableItem): Promise<void> {
  // The data comes first, so an entry the engine cannot give (encrypted, damaged) leaves no file.
  const data = await item.file.extract();
  let folder = target;
  for (const segment of segments.slice(0, -1)) folder = await folder.getDirectoryHandle(segment, { create: true });
  await writeFile(folder, segments[segments.length - 1], data);
}

/**
 * Writes every item that is not blocked, one after another, into `target`. An item that cannot be
 * written is passed over and the run goes on. Returns the number of files written.
 */
export async function writeEntries(
  target: FileSystemDirectoryHandle,
  items: readonly ExtractableItem[],
  progress: (done: number, total: number) => void,
): Promise<number> {
  const wanted = items.filter((item) => !item.blocked);
  let written = 0;
  for (const item of wanted) {
    const segments = pathSegments(item.entry.path);
    if (!isWritablePath(segments)) continue;
    try {
      await writeOne(target, segments, item);
    } catch (error) {
      console.warn(`extract: skipped ${item.entry.path}: ${String(error)}`);
      continue;
    }
    written += 1;
    progress(written, wanted.length);
  }
  return written;
}
