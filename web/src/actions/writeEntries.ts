// Writes archive entries into a chosen folder through the File System Access interface,
// never outside it and never over anything that is already there.
import { pathSegments } from "../core/listing";
import { isTaken, splitName } from "./freeName";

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

/**
 * A create that finds its name taken: the desktop window creates files exclusively and says so
 * with these, when a file appeared between the name test and the create.
 */
const NAME_TAKEN = new Set(["NoModificationAllowedError", "TypeMismatchError"]);
/** Creates refused one after another before the entry is given up (a folder gone bad, not names). */
const MAX_REFUSED_CREATES = 64;

/** The first free name from `wanted` on, created empty: the wanted name, then "name (2).ext", … */
async function createFreeFile(folder: FileSystemDirectoryHandle, wanted: string): Promise<[string, FileSystemFileHandle]> {
  const [stem, ending] = splitName(wanted, "file");
  let refused = 0;
  for (let k = 1; ; k++) {
    const name = k === 1 ? wanted : `${stem} (${k})${ending}`;
    if (await isTaken(folder, name)) continue;
    try {
      const handle = await folder.getFileHandle(name, { create: true });
      // A browser hands back a file that another writer made in between: leave it alone.
      if ((await handle.getFile()).size > 0) continue;
      return [name, handle];
    } catch (error) {
      if (!(error instanceof DOMException && NAME_TAKEN.has(error.name)) || ++refused >= MAX_REFUSED_CREATES) throw error;
    }
  }
}

async function writeFile(folder: FileSystemDirectoryHandle, wanted: string, data: Blob): Promise<void> {
  const [name, handle] = await createFreeFile(folder, wanted);
  let stream: FileSystemWritableFileStream | null = null;
  try {
    stream = await handle.createWritable();
    await stream.write(data);
    await stream.close();
  } catch (error) {
    // The file is ours and empty: take it away again rather than leave a hollow copy behind.
    await stream?.abort().catch(() => undefined);
    await folder.removeEntry(name).catch(() => undefined);
    throw error;
  }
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
