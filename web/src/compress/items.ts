// The compress list's records and the name map the ZIP is written from.

export interface CompressItem {
  /** Entry name in the ZIP, "/" between folders. */
  name: string;
  data: Uint8Array;
}

/**
 * One entry per name, in order of first appearance; a later item of the same name replaces the
 * bytes. A Map, so that any text (such as "__proto__") stays an ordinary name.
 */
export function buildNameMap(items: readonly CompressItem[]): Map<string, Uint8Array> {
  const map = new Map<string, Uint8Array>();
  for (const item of items) map.set(item.name, item.data);
  return map;
}

/** Total bytes of the list, duplicates counted. */
export function totalBytes(items: readonly CompressItem[]): number {
  return items.reduce((sum, item) => sum + item.data.length, 0);
}
