// An entry's file in the chosen folder: created under the first free name, or taken away again.
import { claimFile, type FileClaim, type RunFolder, type RunNames } from "../runNames";

/** A file of this run: its folder and name (to take it away again) and the run's record of the folder. */
export interface PlacedFile {
  folder: FileSystemDirectoryHandle;
  name: string;
  place: RunFolder;
}

/** A file being written, with its stream. */
export interface OpenFile extends PlacedFile {
  stream: FileSystemWritableFileStream;
}

/**
 * A create that finds its name taken: the desktop window creates files exclusively and says so
 * with these, when a file appeared between the name test and the create.
 */
export const NAME_TAKEN = new Set(["NoModificationAllowedError", "TypeMismatchError"]);
/** Creates refused one after another before the entry is given up (a folder gone bad, not names). */
const MAX_REFUSED_CREATES = 64;

/** The entry's file under the first free name, created empty and opened for writing. */
export async function openEntryFile(
  names: RunNames,
  segments: readonly string[],
  claimed: FileClaim | null = null,
): Promise<OpenFile> {
  let from = 1;
  let refused = 0;
  for (let first = claimed; ; first = null) {
    const claim = first ?? (await claimFile(names, segments, from));
    const { folder, name, place } = claim;
    from = claim.k + 1;
    let handle: FileSystemFileHandle;
    try {
      handle = await folder.getFileHandle(name, { create: true });
      // A browser hands back a file that another writer made in between: leave it alone.
      if ((await handle.getFile()).size > 0) continue;
    } catch (error) {
      if (!(error instanceof DOMException && NAME_TAKEN.has(error.name)) || ++refused >= MAX_REFUSED_CREATES)
        throw error;
      continue;
    } finally {
      claim.created();
    }
    try {
      return { folder, name, place, stream: await handle.createWritable() };
    } catch (error) {
      await removeFile(claim);
      throw error;
    }
  }
}

/** The file is ours and unfinished: take it away rather than leave a partial copy behind. */
export async function discard(file: OpenFile): Promise<void> {
  await file.stream.abort().catch(() => undefined);
  await removeFile(file);
}

/** A removal refused with one of these may be refused only while the file is still held. */
const LOCKED = new Set(["NoModificationAllowedError", "InvalidStateError"]);
/** Tries to take a file away before giving up on it; waits grow from 10 ms to about a second in all. */
const REMOVE_TRIES = 7;

/**
 * A file closed whole whose entry failed after all, or one given up unfinished: it must not stay
 * looking whole. Chromium's abort is done before its writer has let go of the file (the writer's
 * connection closes on its own time), and a removal that comes first is refused as locked; on a
 * busy machine an empty file was left behind that way.
 */
export async function removeFile(file: PlacedFile): Promise<void> {
  for (let attempt = 1; ; attempt++) {
    try {
      await file.folder.removeEntry(file.name);
      return;
    } catch (error) {
      const held = error instanceof DOMException && LOCKED.has(error.name);
      if (!held || attempt >= REMOVE_TRIES) return;
    }
    await new Promise((resolve) => setTimeout(resolve, 10 * 2 ** (attempt - 1)));
  }
}
