// The file tree behind getFilesArray: folders collapse entries of one path, drop every
// non-file entry, and fix the order of the page's list.
import { EngineEntryType, type EngineEntry } from "./entry";

export interface FileNode<F> {
  kind: "file";
  file: F;
}
export interface FolderNode<F> {
  kind: "folder";
  // A Map keeps names like "__proto__" plain and keeps a replaced child in its place.
  children: Map<string, TreeNode<F>>;
}
export type TreeNode<F> = FileNode<F> | FolderNode<F>;

export interface FileRef<F> {
  file: F;
  path: string;
}

const newFolder = <F>(): FolderNode<F> => ({ kind: "folder", children: new Map() });

/** Builds the tree from entries in archive order; a file entry without a name fails. */
export function buildTree<F>(
  entries: readonly EngineEntry[],
  makeFile: (entry: EngineEntry, index: number) => F,
): FolderNode<F> {
  const root = newFolder<F>();
  for (let index = 0; index < entries.length; index++) {
    const entry = entries[index];
    const names = entry.path.split("/");
    if (names[names.length - 1] === "") names.pop();
    const isFile = entry.type === EngineEntryType.FILE;
    if (names.length === 0) {
      if (isFile) throw new Error("The archive holds a file entry without a name");
      continue;
    }
    let folder: FolderNode<F> | null = root;
    for (let i = 0; i < names.length - 1 && folder; i++) {
      const child: TreeNode<F> | undefined = folder.children.get(names[i]);
      if (!child) {
        const added = newFolder<F>();
        folder.children.set(names[i], added);
        folder = added;
      } else {
        // Nothing below a file ever reaches the list.
        folder = child.kind === "folder" ? child : null;
      }
    }
    if (!folder) continue;
    const last = names[names.length - 1];
    if (isFile) folder.children.set(last, { kind: "file", file: makeFile(entry, index) });
    else if (!folder.children.has(last)) folder.children.set(last, newFolder<F>());
  }
  return root;
}

// Array-index names (as JavaScript object keys order them) come first, by value.
function isIndexName(name: string): boolean {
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

/** Depth first, a folder's files at its place; no recursion, so depth is no limit. */
export function flattenTree<F>(root: FolderNode<F>): FileRef<F>[] {
  const out: FileRef<F>[] = [];
  const stack: { folder: FolderNode<F>; names: string[]; next: number; prefix: string }[] = [
    { folder: root, names: orderedNames(root), next: 0, prefix: "" },
  ];
  while (stack.length > 0) {
    const top = stack[stack.length - 1];
    if (top.next >= top.names.length) {
      stack.pop();
      continue;
    }
    const name = top.names[top.next++];
    const child = top.folder.children.get(name)!;
    if (child.kind === "file") out.push({ file: child.file, path: top.prefix });
    else stack.push({ folder: child, names: orderedNames(child), next: 0, prefix: top.prefix + name + "/" });
  }
  return out;
}
