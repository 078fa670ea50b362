// In the desktop window the page's web process can read an opened archive in place, far faster
// than the engine's worker can through requests to its ranged address: the page reads ahead of
// the worker's walk and hands the bytes over with each batch it asks for.
import { isRangedArchive, type ArchiveInput } from "./source";
import type { AheadBytes } from "./wire";

/** The shell's in-place read of a ranged address: null when it cannot read that file so. */
type ReadRanged = (url: string, offset: number, length: number) => Uint8Array | null;

const MiB = 1 << 20;
/** How much one batch request carries, and how far the reads may run ahead of the walk. */
export const readAheadLimits = { chunkBytes: 8 * MiB, leadBytes: 24 * MiB };

/** Bytes to hand over with the next batch request, given where the walk's reads have got to. */
export interface ReadAhead {
  next(readEnd: number): AheadBytes | null;
  /** The walk will read nothing before `offset` (it passes over bytes copied elsewhere). */
  skip(offset: number): void;
  /** The file can be read in place (the shell handed it over). */
  inPlace(): boolean;
}

function shellReader(): ReadRanged | null {
  const fs = (globalThis as { __VESKAR__?: { fs?: { readRanged?: unknown } } }).__VESKAR__?.fs;
  return typeof fs?.readRanged === "function" ? (fs.readRanged.bind(fs) as ReadRanged) : null;
}

/** A read-ahead for a ranged archive the shell can read in place; null for anything else. */
export function readAheadOf(input: ArchiveInput, read: ReadRanged | null = shellReader()): ReadAhead | null {
  if (!read || !isRangedArchive(input) || input.copy) return null;
  return readAhead(input.size, (offset, length) => read(input.url, offset, length));
}

/**
 * Reads ahead of a walk that mostly goes on where it left off: from where the last hand-over
 * ended, or afresh from where the walk got to when it went past that or far back.
 */
export function readAhead(
  size: number,
  read: (offset: number, length: number) => Uint8Array | null,
  limits = readAheadLimits,
): ReadAhead {
  let pushedEnd = 0;
  let skipTo = 0;
  let off = false;
  return {
    skip(offset) {
      skipTo = Math.max(skipTo, offset);
    },
    inPlace() {
      try {
        return !off && read(0, 1) !== null;
      } catch {
        return false;
      }
    },
    next(walkEnd) {
      if (off) return null;
      const readEnd = Math.max(walkEnd, skipTo);
      if (readEnd > pushedEnd || readEnd + 2 * limits.leadBytes < pushedEnd) pushedEnd = readEnd - (readEnd % MiB);
      // Whole blocks of the worker's kept reads (a megabyte), but for the file's last.
      const lead = readEnd + limits.leadBytes - pushedEnd;
      const room = Math.min(limits.chunkBytes, size - pushedEnd, lead - (lead % MiB));
      if (room < Math.min(MiB, size - pushedEnd) || room <= 0) return null;
      let bytes: Uint8Array | null;
      try {
        bytes = read(pushedEnd, room);
      } catch {
        // The worker's own reads then meet the fault and report it.
        bytes = null;
      }
      if (!bytes || bytes.length === 0) {
        off = true;
        return null;
      }
      const ahead = { offset: pushedEnd, bytes };
      pushedEnd += bytes.length;
      return ahead;
    },
  };
}
