// Names that never replace anything: the wanted name, or "name (2).ext", "name (3).ext", …

export type NameKind = "file" | "dir";

/** The part of the File System Access folder handle that the name test needs. */
export interface FolderLookup {
  getFileHandle(name: string): Promise<unknown>;
  getDirectoryHandle(name: string): Promise<unknown>;
}

async function succeeds(lookup: () => Promise<unknown>): Promise<boolean> {
  try {
    await lookup();
    return true;
  } catch (error) {
    // The name holds an entry of another kind (or, in the desktop window, a link or a pipe).
    return error instanceof DOMException && error.name === "TypeMismatchError";
  }
}

/** A name is taken when anything already holds it, whichever kind is to be created. */
export async function isTaken(folder: FolderLookup, name: string): Promise<boolean> {
  // Both asked at once: one round trip where each is a call to the shell.
  const [file, dir] = await Promise.all([
    succeeds(() => folder.getFileHandle(name)),
    succeeds(() => folder.getDirectoryHandle(name)),
  ]);
  return file || dir;
}

/** Stem and ending: a file's ending starts at its last "." unless that dot leads the name. */
export function splitName(name: string, kind: NameKind): [string, string] {
  const dot = kind === "file" ? name.lastIndexOf(".") : -1;
  return dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ""];
}

/** The k-th name from `wanted` on: the name itself for k = 1, else "stem (k).ext". */
export function numberedName(wanted: string, kind: NameKind, k: number): string {
  if (k === 1) return wanted;
  const [stem, ending] = splitName(wanted, kind);
  return `${stem} (${k})${ending}`;
}

export async function freeName(folder: FolderLookup, wanted: string, kind: NameKind): Promise<string> {
  for (let k = 1; ; k++) {
    const candidate = numberedName(wanted, kind, k);
    if (!(await isTaken(folder, candidate))) return candidate;
  }
}
