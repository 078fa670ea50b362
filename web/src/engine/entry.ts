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

/** How an entry links to another path; a tar hard link is a regular file by its type. */
export type EngineLinkKind = "hard" | "symbolic";

export interface EngineEntry {
  size: number;
  path: string;
  type?: EngineEntryType;
  fileName?: string;
  fileData?: Uint8Array;
  /** 0-based position in the engine's header walk: the entry's identity. */
  index?: number;
  link?: EngineLinkKind;
  /** What the link points at, as the archive states it. */
  linkTarget?: string;
  /** Its data (or its header) is encrypted, as the format reader says. */
  encrypted?: boolean;
}

/**
 * Why an entry's data was not given. A failed entry (`BatchEntry.error` set, or `extract`
 * rejecting with an `EntryReadError`) carries one of these beside the engine's own text:
 * - "damaged": its data fails its check or cannot be read (a CRC, an authentication code, a
 *   compressed stream that fails): whatever was written of it must not stay;
 * - "password": a password is missing or wrong, or the data is encrypted in a way this engine
 *   cannot decrypt (7-Zip, RAR): locked either way;
 * - "unsupported": a compression method this engine cannot read (Deflate64);
 * - "other": anything else (the archive's file could not be read, memory).
 */
export type EntryFailureReason = "damaged" | "password" | "unsupported" | "other";

const failureReasons: readonly EntryFailureReason[] = ["other", "damaged", "password", "unsupported", "other"];

/** The reason for the engine's numeric kind (1 damaged, 2 password, 3 unsupported, else other). */
export function failureReasonOf(kind: number): EntryFailureReason {
  return failureReasons[kind] ?? "other";
}

/** An entry whose data could not be given: the engine's text as its message, and why. */
export class EntryReadError extends Error {
  constructor(
    message: string,
    readonly reason: EntryFailureReason,
  ) {
    super(message);
    this.name = "EntryReadError";
  }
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

const linkKinds: readonly (EngineLinkKind | undefined)[] = [undefined, "hard", "symbolic"];

/**
 * Reads the packed listing: u32 count; per entry f64 size, u32 type, u32 link kind (0 none,
 * 1 hard, 2 symbolic) with 0x100 set for an encrypted entry; then the names, each ended by a NUL, then the link targets likewise.
 * One decode for all texts: a broken sequence cannot run across a NUL, so each text decodes
 * as it would alone. Each entry's `index` is its position in the walk.
 */
export function unpackEntries(packed: Uint8Array): EngineEntry[] {
  if (packed.byteLength < 4) return [];
  const view = new DataView(packed.buffer, packed.byteOffset, packed.byteLength);
  const count = view.getUint32(0, true);
  const textsAt = 4 + count * 16;
  const texts = decodeName(packed.subarray(textsAt)).split("\0");
  const entries: EngineEntry[] = new Array(count);
  for (let i = 0; i < count; i++) {
    const at = 4 + i * 16;
    const path = texts[i] ?? "";
    const typeBits = view.getUint32(at + 8, true);
    const type = knownTypes.has(typeBits) ? (typeBits as EngineEntryType) : undefined;
    const flags = view.getUint32(at + 12, true);
    const link = linkKinds[flags & 0xff];
    // Every record of one shape, built at once: a million entries stay cheap to make and read.
    entries[i] = {
      size: view.getFloat64(at, true),
      path,
      type,
      fileName: type === EngineEntryType.FILE ? fileNameOf(path) : undefined,
      index: i,
      link,
      linkTarget: link ? (texts[count + i] ?? "") : undefined,
      encrypted: (flags & 0x100) !== 0,
    };
  }
  return entries;
}
