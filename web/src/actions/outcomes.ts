// Why an entry was not written. An entry is written, blocked by the safety check ("unsafe"), or
// failed for one of these reasons; a failure is never counted as unsafe.

export type FailureReason = "damaged" | "password" | "unsupported" | "disk" | "other";

const reasons: ReadonlySet<string> = new Set<FailureReason>(["damaged", "password", "unsupported", "disk", "other"]);

/** One entry that was not written although nothing blocked it. */
export interface EntryFailure {
  path: string;
  reason: FailureReason;
}

// The engine's own texts (libarchive and our glue) for each kind, tried in this order: a build
// without its crypto library lacks a method; data encrypted in a way this engine cannot decrypt
// (7-Zip, RAR: "encrypted, but not supported") is locked by a password, not packed with a method
// it lacks.
const noCryptoText = /lack of crypto library/i;
const passwordText = /passphrase|password|decrypt|is encrypted|encryption|encrypted file|crypto codec/i;
const unsupportedText =
  /unsupported|not supported|support unavailable|no support|unknown (?:codec|compression)|unexpected codec|compiled without/i;
const damagedText =
  /crc|checksum|damaged|corrupt|truncated|malformed|invalid|\bbad\b|premature|inconsistent|wrong size|mismatch|decompression failed|data error|authentication|integrity|ended sooner|end-of-file|end of (?:file|stream)/i;

/** A reason kind the engine gave with its error, where it gives one. */
function givenReason(value: unknown): FailureReason | null {
  return typeof value === "string" && reasons.has(value) ? (value as FailureReason) : null;
}

/**
 * The reason of a failed entry: the engine's own kind when it says one, else read from its text.
 * A refusal of the folder (a DOMException of the File System Access interface) is a disk error.
 */
export function classifyFailure(error: unknown, reason?: unknown): FailureReason {
  const given = givenReason(reason) ?? givenReason((error as { reason?: unknown } | null)?.reason);
  if (given) return given;
  if (typeof DOMException !== "undefined" && error instanceof DOMException) return "disk";
  const text = error instanceof Error ? error.message : String(error ?? "");
  if (noCryptoText.test(text)) return "unsupported";
  if (passwordText.test(text)) return "password";
  if (unsupportedText.test(text)) return "unsupported";
  if (damagedText.test(text)) return "damaged";
  return "other";
}
