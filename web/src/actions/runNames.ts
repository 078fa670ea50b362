// The names one extraction run gives its files and folders. Decisions are made one at a time in
// archive order, so two entries of one path get "name" and "name (2)" whatever order their
// writes finish in. A folder this run made holds only what the run put there: names in it are
// decided from memory, with no lookup. Elsewhere, and where two names might reach one file on a
// file system that ignores case or normalisation, the folder itself is asked.
import { isTaken, numberedName } from "./freeName";

/** A folder on an entry's path below the target. */
export interface RunFolder {
  /** Its path below the target: each name followed by NUL ("" for the target). */
  key: string;
  /** The key with every name folded (see foldName). */
  folded: string;
  handle: Promise<FileSystemDirectoryHandle>;
  /** Made by this run (or the target, when the caller made it): nothing else was in it. */
  isNew: boolean;
  /** The folder it stands in and its name there (null for the target). */
  parent: RunFolder | null;
  name: string;
  /** A whole file of this run lies in it or below it. */
  filled: boolean;
}

export interface RunNames {
  readonly root: RunFolder;
  /** Folders by key, made or looked up once per run. */
  readonly folders: Map<string, RunFolder>;
  /** Every path this run has claimed (folder key + name), as a file or a folder. */
  readonly claimed: Map<string, "file" | "dir">;
  /** By folded path: the latest claim's creation, to be waited for before asking the folder. */
  readonly creating: Map<string, Promise<unknown>>;
  /** The decision in progress: the next one starts when it ends. */
  turn: Promise<unknown>;
  /** Folders this run made, in the order made (a folder before the folders inside it). */
  readonly made: RunFolder[];
}

/** A claimed file name; `created` is to be called once the create has ended, either way. */
export interface FileClaim {
  folder: FileSystemDirectoryHandle;
  name: string;
  /** The numbered variant this is (1 for the name itself): a refused create goes on from here. */
  k: number;
  /** The run's record of the folder, to be marked once a whole file lies in it. */
  place: RunFolder;
  created(): void;
}

export function runNames(target: FileSystemDirectoryHandle, targetIsNew: boolean): RunNames {
  const root: RunFolder = {
    key: "",
    folded: "",
    handle: Promise.resolve(target),
    isNew: targetIsNew,
    parent: null,
    name: "",
    filled: false,
  };
  return { root, folders: new Map(), claimed: new Map(), creating: new Map(), turn: Promise.resolve(), made: [] };
}

/** A whole file now lies in this folder: it and the folders above it are no longer empty. */
export function markFilled(folder: RunFolder): void {
  for (let at: RunFolder | null = folder; at && !at.filled; at = at.parent) at.filled = true;
}

/**
 * Takes away the folders this run made that hold no file of it, innermost first. A folder that
 * holds anything after all (another program's file) is kept: the removal is not recursive.
 */
export async function removeEmptyFolders(names: RunNames): Promise<void> {
  for (const folder of [...names.made].reverse()) {
    if (folder.filled || !folder.parent) continue;
    try {
      await folder.handle;
      await (await folder.parent.handle).removeEntry(folder.name);
    } catch {
      // Not made after all, or not empty: it stays.
    }
  }
}

// Characters some file systems ignore in names (HFS+ skips these), marks folded away below.
const IGNORED = /[\u00ad\u200b-\u200f\u202a-\u202e\u2060-\u206f\ufeff]/g;

/**
 * A form that two names share whenever some file system could take them for one file: case,
 * Unicode normalisation, ignored characters and Windows' trailing dots and spaces folded away.
 * It folds more than any one file system does; folding too much only costs a lookup.
 */
export function foldName(name: string): string {
  const folded = PLAIN.test(name)
    ? name.toLowerCase()
    : name.normalize("NFKD").toUpperCase().toLowerCase().normalize("NFKD").replace(IGNORED, "");
  return folded.replace(/[. ]+$/, "");
}
// Printable ASCII: nothing to normalise, and case is all there is to fold.
const PLAIN = /^[\x20-\x7e]*$/;

function deferred(): { promise: Promise<void>; resolve: () => void } {
  let resolve!: () => void;
  const promise = new Promise<void>((r) => (resolve = r));
  return { promise, resolve };
}

/** Runs `step` once every decision asked for before it has ended. */
function inTurn<T>(names: RunNames, step: () => Promise<T>): Promise<T> {
  const run = names.turn.then(step);
  names.turn = run.catch(() => undefined);
  return run;
}

async function exists(lookup: () => Promise<unknown>): Promise<boolean> {
  try {
    await lookup();
    return true;
  } catch {
    return false;
  }
}

async function folderFor(names: RunNames, segments: readonly string[]): Promise<RunFolder> {
  let parent = names.root;
  for (const segment of segments) {
    const key = parent.key + segment;
    let folder = names.folders.get(key + "\0");
    if (!folder) {
      // A file of this run holds the name: the create would fail, now or once that file lands.
      if (names.claimed.get(key) === "file")
        throw new DOMException("A file holds the folder's name", "TypeMismatchError");
      folder = await makeFolder(names, parent, segment, key);
    }
    parent = folder;
  }
  return parent;
}

async function makeFolder(names: RunNames, parent: RunFolder, segment: string, key: string): Promise<RunFolder> {
  const folded = parent.folded + foldName(segment);
  const earlier = names.creating.get(folded);
  let isNew = parent.isNew && !earlier;
  let handle: Promise<FileSystemDirectoryHandle>;
  if (isNew) {
    handle = parent.handle.then((p) => p.getDirectoryHandle(segment, { create: true }));
  } else {
    // It may be there already (or be another name's folder): ask, once the earlier create is done.
    await earlier;
    const into = await parent.handle;
    isNew = !(await exists(() => into.getDirectoryHandle(segment))) && !earlier;
    handle = into.getDirectoryHandle(segment, { create: true });
  }
  const folder: RunFolder = {
    key: key + "\0",
    folded: folded + "\0",
    handle,
    isNew,
    parent,
    name: segment,
    filled: false,
  };
  if (isNew) names.made.push(folder);
  names.folders.set(folder.key, folder);
  names.claimed.set(key, "dir");
  names.creating.set(
    folded,
    handle.catch(() => undefined),
  );
  // A folder that could not be made is tried again by the next entry that needs it.
  handle.catch(() => {
    if (names.folders.get(folder.key) !== folder) return;
    names.folders.delete(folder.key);
    names.claimed.delete(key);
  });
  return folder;
}

type Decision = Omit<FileClaim, "folder"> & { folder: Promise<FileSystemDirectoryHandle> };

/** A file's own name looked up before its turn, in a folder of the run that it did not make. */
interface LookAhead {
  folder: RunFolder;
  name: string;
  taken: Promise<boolean>;
}

/**
 * Starts the lookup of a file's own name while earlier names are still being decided, when its
 * folder is known already and nothing this run claimed could be that name: the decisions stay in
 * order, their round trips overlap.
 */
function lookAhead(names: RunNames, segments: readonly string[]): LookAhead | null {
  const key = segments
    .slice(0, -1)
    .map((segment) => segment + "\0")
    .join("");
  const folder = key === "" ? names.root : names.folders.get(key);
  const name = segments[segments.length - 1]!;
  if (!folder || folder.isNew || names.creating.has(folder.folded + foldName(name))) return null;
  const taken = folder.handle.then((handle) => isTaken(handle, name));
  taken.catch(() => undefined);
  return { folder, name, taken };
}

async function decide(
  names: RunNames,
  segments: readonly string[],
  from: number,
  ahead: LookAhead | null = null,
): Promise<Decision> {
  const folder = await folderFor(names, segments.slice(0, -1));
  const wanted = segments[segments.length - 1];
  for (let k = from; ; k++) {
    const name = numberedName(wanted, "file", k);
    const key = folder.key + name;
    if (names.claimed.has(key)) continue;
    const folded = folder.folded + foldName(name);
    const earlier = names.creating.get(folded);
    if (!earlier && ahead?.folder === folder && ahead.name === name) {
      // Nothing of this run has reached the name since it was asked.
      if (await ahead.taken) continue;
    } else if (earlier || !folder.isNew) {
      await earlier;
      if (await isTaken(await folder.handle, name)) continue;
    }
    const done = deferred();
    names.claimed.set(key, "file");
    names.creating.set(folded, done.promise);
    return { folder: folder.handle, name, k, place: folder, created: done.resolve };
  }
}

/**
 * Claims the first free name for the file at these path segments, from the variant `from` on
 * (1: the name itself), making the folders on its path. Claims are granted in the order asked.
 */
export async function claimFile(names: RunNames, segments: readonly string[], from = 1): Promise<FileClaim> {
  const ahead = from === 1 ? lookAhead(names, segments) : null;
  const decision = await inTurn(names, () => decide(names, segments, from, ahead));
  try {
    // A new folder is made while later names are decided.
    return { ...decision, folder: await decision.folder };
  } catch (error) {
    decision.created();
    throw error;
  }
}
