// The file tree behind getFilesArray: folders collapse entries of one path, drop every
// non-file entry, and fix the order of the page's list.
import { EngineEntryType, type EngineEntry } from "./entry";

/**
 * A folder of the tree. A file is held as itself, with no node around it: a hundred thousand
 * files then cost no object each, and a file is whatever child is not a folder.
 */
export class FolderNode<F> {
  // A Map keeps names like "__proto__" plain and keeps a replaced child in its place.
  readonly children = new Map<string, F | FolderNode<F>>();
}

export interface FileRef<F> {
  file: F;
  path: string;
}

const newFolder = <F>(): FolderNode<F> => new FolderNode<F>();

/** Builds the tree from entries in archive order; a file entry without a name fails. */
export function buildTree<F extends object | number>(
  entries: readonly EngineEntry[],
  makeFile: (entry: EngineEntry, index: number) => F,
): FolderNode<F> {
  const root = newFolder<F>();
  // The folder of the entry before: archives list a folder's entries together, so most entries
  // find theirs without a walk. A folder node leaves the tree only when a file entry takes its
  // name, and that entry's own folder then becomes the one kept here.
  let lastDir: string | null = null;
  let lastFolder: FolderNode<F> | null = root;
  for (let index = 0; index < entries.length; index++) {
    const entry = entries[index];
    const isFile = entry.type === EngineEntryType.FILE;
    const full = entry.path;
    if (full === "") {
      if (isFile) throw new Error("The archive holds a file entry without a name");
      continue;
    }
    // The names are the path split at every "/", less one empty name at the end.
    const path = full.endsWith("/") ? full.slice(0, -1) : full;
    const slash = path.lastIndexOf("/");
    let folder: FolderNode<F> | null = root;
    if (slash >= 0) {
      const dir = path.slice(0, slash);
      if (dir === lastDir) {
        folder = lastFolder;
      } else {
        for (const name of dir.split("/")) {
          const child = folder.children.get(name);
          if (child === undefined) {
            const added = newFolder<F>();
            folder.children.set(name, added);
            folder = added;
          } else if (child instanceof FolderNode) {
            folder = child;
          } else {
            // Nothing below a file ever reaches the list.
            folder = null;
            break;
          }
        }
        lastDir = dir;
        lastFolder = folder;
      }
    } else {
      lastDir = null;
      lastFolder = root;
    }
    if (!folder) continue;
    const last = path.slice(slash + 1);
    if (isFile) {
      folder.children.set(last, makeFile(entry, index));
    } else if (!folder.children.has(last)) folder.children.set(last, newFolder<F>());
  }
  return root;
}

// Array-index names (as JavaScript object keys order them) come first, by value.
function isIndexName(name: string): boolean {
  const first = name.charCodeAt(0);
  if (!(first >= 0x30 && first <= 0x39)) return false;
  return /^(0|[1-9][0-9]{0,9})$/.test(name) && Number(name) <= 4294967294;
}

export function orderedNames(folder: FolderNode<unknown>): string[] {
  const indices: string[] = [];
  const others: string[] = [];
  for (const name of folder.children.keys()) (isIndexName(name) ? indices : others).push(name);
  if (indices.length === 0) return others;
  indices.sort((a, b) => Number(a) - Number(b));
  return indices.concat(others);
}

/**
 * Visits the files depth first, a folder's files at its place, each with its folder prefix; no
 * recursion, so depth is no limit.
 */
export function visitFiles<F>(root: FolderNode<F>, visit: (file: F, prefix: string) => void): void {
  const stack: { folder: FolderNode<F>; names: string[]; next: number; prefix: string }[] = [
    { folder: root, names: orderedNames(root), next: 0, prefix: "" },
  ];
  while (stack.length > 0) {
    const top = stack[stack.length - 1]!;
    if (top.next >= top.names.length) {
      stack.pop();
      continue;
    }
    const name = top.names[top.next++]!;
    const child = top.folder.children.get(name)!;
    if (child instanceof FolderNode) {
      stack.push({ folder: child, names: orderedNames(child), next: 0, prefix: top.prefix + name + "/" });
    } else visit(child, top.prefix);
  }
}

export function flattenTree<F>(root: FolderNode<F>): FileRef<F>[] {
  const out: FileRef<F>[] = [];
  visitFiles(root, (file, path) => out.push({ file, path }));
  return out;
}

/** The list's files as positions in the walk, in the list's order (the tree's, with no reference made). */
export function listOrder(entries: readonly EngineEntry[]): Uint32Array {
  const positions: number[] = [];
  visitFiles(
    buildTree(entries, (_entry, index) => index),
    (position) => positions.push(position),
  );
  return Uint32Array.from(positions);
}
