// The open error in plain words: which file, and why, from the engine's own text where it says.
import { translate } from "../i18n";

interface Reason {
  pattern: RegExp;
  key: string;
}

/** The open error of a file of no bytes. */
export const emptyFileMessage = "the file is empty";

// The window's own refusals of a launched path come first (their text ends with the path, which
// may hold any word); then libarchive's texts, in order. The first that matches names the reason.
const reasons: readonly Reason[] = [
  { pattern: /^the file is empty$/, key: "err.why.empty" },
  { pattern: /^no such file: /, key: "err.why.missing" },
  { pattern: /^is a folder: /, key: "err.why.folder" },
  { pattern: /^not a regular file: /, key: "err.why.notFile" },
  { pattern: /^name too long: /, key: "err.why.nameTooLong" },
  { pattern: /^(permission denied|failed to (open|read) file at path|forbidden path): /, key: "err.why.unreadable" },
  { pattern: /header is encrypted|encrypted.*header|headers? .*encrypt/i, key: "err.why.encryptedList" },
  { pattern: /unrecognized archive format/i, key: "err.why.format" },
  { pattern: /can't initialize filter|unable to run program|not supported on this platform/i, key: "err.why.method" },
  {
    pattern:
      /truncated|damaged|corrupt|cannot read the archive|premature end|unexpected end|invalid|bad (crc|header)|checksum|decompression failed/i,
    key: "err.why.damaged",
  },
  { pattern: /does not fit|out of memory|can't allocate|cannot allocate/i, key: "err.why.memory" },
];

/** The reason key for an engine or open failure; null when the text says nothing we can name. */
export function openErrorReason(message: string): string | null {
  return reasons.find((reason) => reason.pattern.test(message))?.key ?? null;
}

/** The whole line shown for a failed open: the file's name and the reason, or the engine's own text. */
export function openErrorText(fileName: string, error: unknown): string {
  const message = error instanceof Error ? error.message : String(error ?? "");
  const key = openErrorReason(message);
  if (!key && !message.trim()) return translate("err.open");
  const why = key ? translate(key) : translate("err.why.engine", { text: message.trim() });
  return translate("err.openFile", { name: fileName, why });
}
