// The page's side of reading an archive: a file given by the user is sliced, a file the desktop
// window emitted is read through its ranged address. The core only ever sees a `RangeReader`.
import { isRangedArchive, rangedFailure, type ArchiveInput, type RangedArchive } from "../core/archiveInput";
import type { RangeReader } from "../core/centralDirectory";
import {
  clampToFile,
  fileRangeReader,
  prepareEngineInputFrom,
  type PendingOpen,
  type PreparedOpen,
} from "../core/repairHandoff";
import { concatBytes, type RewritePart } from "../core/rewriter";

/** The desktop window's ranged address of an emitted file, read a stretch at a time. */
export function rangedRangeReader(archive: RangedArchive): RangeReader {
  return async (offset, length) => {
    const span = clampToFile(archive.size, offset, length);
    if (!span) return new Uint8Array(0);
    const parts: Uint8Array[] = [];
    // The address answers at most 16 MiB per request.
    for (let at = span[0]; at < span[1];) {
      const response = await fetch(archive.url, {
        headers: { Range: `bytes=${at}-${span[1] - 1}` },
        cache: "no-store",
      });
      if (response.status !== 206) {
        throw new Error(
          rangedFailure(response.status, response.headers.get("Content-Type"), await response.arrayBuffer()),
        );
      }
      const bytes = new Uint8Array(await response.arrayBuffer());
      if (bytes.length === 0) break;
      parts.push(bytes);
      at += bytes.length;
    }
    return parts.length === 1 ? parts[0]! : concatBytes(parts);
  };
}

/** The bytes of a part list as one Blob, its stretches read through the ranged address. */
export async function rangedPartsToBlob(archive: RangedArchive, parts: readonly RewritePart[]): Promise<Blob> {
  const read = rangedRangeReader(archive);
  const pieces: BlobPart[] = [];
  for (const part of parts) {
    if (part instanceof Uint8Array) pieces.push(part as Uint8Array<ArrayBuffer>);
    else pieces.push((await read(part.offset, part.length)) as Uint8Array<ArrayBuffer>);
  }
  return new Blob(pieces, { type: "application/zip" });
}

/** A reader of the archive as given, wherever it lies. */
export function inputRangeReader(input: ArchiveInput): RangeReader {
  return isRangedArchive(input) ? rangedRangeReader(input) : fileRangeReader(input);
}

/** Prepares the archive for the engine, read wherever it lies (see `prepareEngineInputFrom`). */
export async function prepareEngineInput<F extends ArchiveInput>(input: F): Promise<PendingOpen<F | File>> {
  return prepareEngineInputFrom(input, inputRangeReader(input));
}

export async function prepareForOpen<F extends ArchiveInput>(input: F): Promise<PreparedOpen<F | File>> {
  return (await prepareEngineInput(input)).complete();
}
