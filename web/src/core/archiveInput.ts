// What an archive to open is: a File or Blob, or the desktop window's ranged address of an
// emitted file. Plain descriptions, so the repair step and the engine can share them.

/** The desktop window's handle on an emitted file: its private address for ranged reads. */
export interface RangedArchive {
  kind: "ranged";
  url: string;
  size: number;
  name: string;
  /** Set for a rewritten copy (repaired names): its bytes, new ones between stretches of the file. */
  copy?: RangedCopy;
}

/** A copy read through the file's address: `size` above is the copy's, `sourceSize` the file's. */
export interface RangedCopy {
  parts: (Uint8Array | { offset: number; length: number })[];
  sourceSize: number;
}

export type ArchiveInput = Blob | RangedArchive;

export function isRangedArchive(input: unknown): input is RangedArchive {
  const r = input as RangedArchive | null;
  return !!r && typeof r === "object" && r.kind === "ranged" && typeof r.url === "string" && typeof r.size === "number";
}

export function sizeOfInput(input: ArchiveInput): number {
  return input.size;
}

export function nameOfInput(input: ArchiveInput): string {
  return isRangedArchive(input) ? input.name : ((input as File).name ?? "");
}

/**
 * Why a ranged request failed, in words: the shell answers a refusal with its reason as text
 * ("not a regular file: …", "the file changed after it was opened: …").
 */
export function rangedFailure(status: number, contentType: string | null, body: ArrayBuffer | null): string {
  if (status === 0) return "the file could not be reached";
  if (body && body.byteLength > 0 && /^text\/plain/i.test(contentType ?? "")) {
    const text = new TextDecoder().decode(new Uint8Array(body, 0, Math.min(body.byteLength, 4096))).trim();
    if (text) return text;
  }
  // Asked only for stretches within the size it had: the file has become shorter.
  if (status === 416) return "the file is shorter than when it was opened";
  return `HTTP ${status}`;
}
