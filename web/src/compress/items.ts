// The compress list's records and the name map the ZIP is written from.

export interface CompressItem {
  /** Entry name in the ZIP, "/" between folders. */
  name: string;
  /**
   * The whole content, read when the file was added. While an archive is written the buffer is
   * lent to a worker (moved, not copied) and put back when the worker is done with it.
   */
  data: Uint8Array;
  /** The content's length, also while `data` is lent. */
  readonly size: number;
}

export function compressItem(name: string, data: Uint8Array): CompressItem {
  return { name, data, size: data.length };
}

/**
 * One item per name, in order of first appearance; a later item of the same name takes the place
 * of the earlier one. A Map, so that any text (such as "__proto__") stays an ordinary name.
 */
export function buildNameMap(items: readonly CompressItem[]): Map<string, CompressItem> {
  const map = new Map<string, CompressItem>();
  for (const item of items) map.set(item.name, item);
  return map;
}

/** Total bytes of the list, duplicates counted. */
export function totalBytes(items: readonly CompressItem[]): number {
  return items.reduce((sum, item) => sum + item.size, 0);
}
