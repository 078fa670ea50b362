// The record the engine worker gives for one archive entry, and its decoding from the
// packed listing that the WebAssembly side returns.

/** File type of an entry: the file-type bits of its mode. */
export const EngineEntryType = {
  FILE: 0o100000,
  DIR: 0o040000,
  SYMBOLIC_LINK: 0o120000,
  SOCKET: 0o140000,
  CHARACTER_DEVICE: 0o020000,
  BLOCK_DEVICE: 0o060000,
  NAMED_PIPE: 0o010000,
} as const;
export type EngineEntryType = (typeof EngineEntryType)[keyof typeof EngineEntryType];

export interface EngineEntry {
  size: number;
  path: string;
  type?: EngineEntryType;
  fileName?: string;
  fileData?: Uint8Array;
}

const knownTypes: ReadonlySet<number> = new Set(Object.values(EngineEntryType));

// Invalid sequences become U+FFFD, so a legacy name keeps its extension.
const utf8 = new TextDecoder("utf-8");

export function decodeName(bytes: Uint8Array): string {
  return utf8.decode(bytes);
}

/** The part of a path behind its last "/" (all of it without one). */
export function fileNameOf(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

export function makeEntry(size: number, path: string, typeBits: number): EngineEntry {
  const entry: EngineEntry = { size, path };
  if (knownTypes.has(typeBits)) {
    entry.type = typeBits as EngineEntryType;
    if (typeBits === EngineEntryType.FILE) entry.fileName = fileNameOf(path);
  }
  return entry;
}

/** Reads the packed listing: per entry f64 size, u32 type, u32 name length, name bytes. */
export function unpackEntries(packed: Uint8Array): EngineEntry[] {
  const view = new DataView(packed.buffer, packed.byteOffset, packed.byteLength);
  const entries: EngineEntry[] = [];
  let at = 0;
  while (at + 16 <= packed.byteLength) {
    const size = view.getFloat64(at, true);
    const type = view.getUint32(at + 8, true);
    const length = view.getUint32(at + 12, true);
    at += 16;
    entries.push(makeEntry(size, decodeName(packed.subarray(at, at + length)), type));
    at += length;
  }
  return entries;
}
