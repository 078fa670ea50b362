// Which engine entry each ZIP central-directory record is. The directory pass judges the names
// as stored; the engine may show a record under a shorter name (its names are C strings, so a
// name stops at a NUL) or not at all (records that share one local header). Blocking goes by
// identity, so every record is tied to the engine's position of the same entry.
import type { CentralDirectory } from "./centralDirectory";

/** The engine reads a rewritten copy of the ZIP: every record in directory order, less these. */
export interface EngineCopy {
  skipped: ReadonlySet<number>;
}

/**
 * Directory indices in the order of the engine's header walk. A ZIP it can seek in is read
 * through its directory sorted by local-header position; of records that share a position only
 * the first in the directory is read. A rewritten copy holds its records in directory order.
 */
export function engineOrderOfDirectory(cd: CentralDirectory, copy: EngineCopy | null): number[] {
  if (copy) return cd.entries.filter((entry) => !copy.skipped.has(entry.index)).map((entry) => entry.index);
  const entries = cd.entries;
  // Writers lay entries out in directory order: the sort is then skipped.
  let inOrder = true;
  for (let i = 1; i < entries.length && inOrder; i++) {
    const a = entries[i - 1]!;
    const b = entries[i]!;
    inOrder = a.localOffset < b.localOffset || (a.localOffset === b.localOffset && a.index < b.index);
  }
  const sorted = inOrder ? entries : [...entries].sort((a, b) => a.localOffset - b.localOffset || a.index - b.index);
  const order: number[] = [];
  let previous: number | null = null;
  for (const entry of sorted) {
    if (entry.localOffset === previous) continue;
    previous = entry.localOffset;
    order.push(entry.index);
  }
  return order;
}

const lossyUtf8 = new TextDecoder("utf-8");
const beforeNul = (name: string): string => {
  const nul = name.indexOf("\0");
  return nul < 0 ? name : name.slice(0, nul);
};

/**
 * For each directory record (by its index), the positions of the engine entries that are it.
 * A record is tied to the entry at its place in the engine's order when the names agree (the
 * engine's name is the stored or decoded name up to a NUL). When they do not (the local header
 * names the entry otherwise, the order is not what was expected), it is tied to every engine
 * entry that bears one of its names: blocking too much is the safe side. With `records`, only
 * those records are tied.
 */
export function directoryToEngine(
  cd: CentralDirectory,
  names: readonly string[],
  enginePaths: readonly string[],
  copy: EngineCopy | null,
  records?: Iterable<number>,
): Map<number, number[]> {
  // The decoded name, then the stored bytes as the engine decodes them (differ for legacy names),
  // each also recomposed, as the engine gives UTF-8 names.
  const candidates = (index: number): string[] => {
    const entry = cd.entries[index]!;
    const decoded = beforeNul(names[index] ?? "");
    const stored = beforeNul(lossyUtf8.decode(entry.nameBytes));
    return [decoded, stored, decoded.normalize("NFC"), stored.normalize("NFC")];
  };
  const isNamed = (index: number, path: string): boolean =>
    beforeNul(names[index] ?? "") === path || candidates(index).includes(path);
  let byPath: Map<string, number[]> | null = null;
  const enginePositionsOf = (path: string): number[] => {
    if (!byPath) {
      byPath = new Map();
      enginePaths.forEach((p, k) => {
        const list = byPath!.get(p);
        if (list) list.push(k);
        else byPath!.set(p, [k]);
      });
    }
    return byPath.get(path) ?? [];
  };

  // Each record's position in the engine's order (-1: none), by index.
  const order = engineOrderOfDirectory(cd, copy);
  let highest = -1;
  for (const entry of cd.entries) highest = Math.max(highest, entry.index);
  const placed = new Int32Array(highest + 1).fill(-1);
  order.forEach((index, position) => (placed[index] = position));

  const tied = new Map<number, number[]>();
  for (const index of records ?? cd.entries.map((entry) => entry.index)) {
    if (!(index >= 0 && index <= highest) || tied.has(index)) continue;
    const position = placed[index]!;
    if (position >= 0 && position < enginePaths.length && isNamed(index, enginePaths[position]!)) {
      tied.set(index, [position]);
      continue;
    }
    const found = new Set<number>();
    for (const name of candidates(index)) for (const k of enginePositionsOf(name)) found.add(k);
    tied.set(index, [...found]);
  }
  return tied;
}
