// Which items a run writes, under which path segments, and whether its walks may run at once.
import { pathSegments } from "../../core/listing";
import { foldName } from "../runNames";
import type { ExtractableItem } from "./types";

/** The items a run writes, in order, with what it counts. */
export interface WritePlan<T extends ExtractableItem> {
  wanted: { item: T; segments: string[] }[];
  unwritable: T[];
  /** Engine position → place in `wanted`. */
  byIndex: Map<number, number>;
  totalFiles: number;
  totalBytes: number;
}

/**
 * The segments a file is written under: a "." segment names the folder it stands in, so it is
 * dropped (archives made with `tar -cf x.tar .` name every entry "./…").
 */
export function writtenSegments(path: string): string[] {
  return pathSegments(path).filter((s) => s !== ".");
}

/** ".." could climb out of the folder; ":" names a stream or a drive on Windows. */
export function isWritablePath(segments: readonly string[]): boolean {
  return segments.length > 0 && segments.every((s) => s !== "." && s !== ".." && !s.includes(":"));
}

/** Every item that is not blocked, kept out when its path cannot be written. */
export function planWrite<T extends ExtractableItem>(items: readonly T[]): WritePlan<T> {
  const plan: WritePlan<T> = { wanted: [], unwritable: [], byIndex: new Map(), totalFiles: 0, totalBytes: 0 };
  for (const item of items) {
    if (item.blocked) continue;
    plan.totalFiles += 1;
    const segments = writtenSegments(item.entry.path);
    if (!isWritablePath(segments)) {
      plan.unwritable.push(item);
      continue;
    }
    plan.byIndex.set(item.file.index, plan.wanted.length);
    plan.wanted.push({ item, segments });
    plan.totalBytes += item.file.size ?? 0;
  }
  return plan;
}

/**
 * Whether two of these paths could meet on one name (the same file, or a file where another's
 * folder goes, on a file system that folds case and forms). Names are decided in the order they
 * are asked for: walks read at once must never ask for such a pair.
 */
export function pathsMeet(paths: readonly (readonly string[])[]): boolean {
  const files = new Set<string>();
  const folders = new Set<string>();
  for (const segments of paths) {
    let key = "";
    for (let i = 0; i < segments.length; i++) {
      key += (i > 0 ? "\0" : "") + foldName(segments[i]!);
      if (i < segments.length - 1) {
        if (files.has(key)) return true;
        folders.add(key);
      }
    }
    if (files.has(key) || folders.has(key)) return true;
    files.add(key);
  }
  return false;
}
