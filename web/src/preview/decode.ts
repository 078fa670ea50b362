// What the preview treats as text and how it turns an entry's first bytes into text.
import { baseName, extensionOf } from "../core/listing";

export const previewImageExtensions: ReadonlySet<string> = new Set("png jpg jpeg gif webp bmp avif svg".split(" "));

/** Only this much of an entry is read, decoded, scanned and shown as text. */
export const previewByteLimit = 256 * 1024;

export const textExtensions: ReadonlySet<string> = new Set(
  (
    "txt md markdown csv tsv json jsonl yaml yml toml xml html htm css scss js mjs cjs ts tsx jsx py java kt " +
    "c h cpp hpp cs go rs rb php swift sql sh ps1 bat cmd ini cfg conf log env properties gradle vue svelte " +
    "srt vtt tex rst"
  ).split(" "),
);

const textBaseNames: ReadonlySet<string> = new Set(["dockerfile", "makefile", "readme", "license"]);

/** Tried in order, strictly, when the bytes are not UTF-8. */
export const fallbackTextEncodings = ["euc-kr", "shift_jis", "gb18030"] as const;

/** Only this many leading bytes are searched for a zero byte. */
export const binaryProbeLength = 8192;

export function isTextName(path: string): boolean {
  const base = baseName(path).toLowerCase();
  return textExtensions.has(extensionOf(path)) || base.startsWith(".env") || textBaseNames.has(base);
}

function startsWith(bytes: Uint8Array, ...lead: number[]): boolean {
  return bytes.length >= lead.length && lead.every((value, i) => bytes[i] === value);
}

/** A zero byte early on means binary, except behind a UTF-16 byte-order mark. */
export function looksBinary(bytes: Uint8Array): boolean {
  if (startsWith(bytes, 0xff, 0xfe) || startsWith(bytes, 0xfe, 0xff)) return false;
  const probe = bytes.subarray(0, binaryProbeLength);
  return probe.includes(0);
}

/**
 * Strict decoding; with `truncated`, a sequence cut at the very end is left out instead of failing
 * (a streaming decode that is never flushed keeps an incomplete tail back). Throws on bad bytes.
 */
function decodeStrict(label: string, bytes: Uint8Array, truncated: boolean): string {
  return new TextDecoder(label, { fatal: true }).decode(bytes, { stream: truncated });
}

/**
 * Text of an entry's leading bytes: UTF-16 by its byte-order mark, else UTF-8, else the first of
 * the legacy code pages that accepts every byte, else windows-1252, which accepts anything.
 */
export function decodeText(bytes: Uint8Array, truncated = false): string {
  if (startsWith(bytes, 0xff, 0xfe)) return new TextDecoder("utf-16le").decode(bytes.subarray(2));
  if (startsWith(bytes, 0xfe, 0xff)) return new TextDecoder("utf-16be").decode(bytes.subarray(2));
  const body = startsWith(bytes, 0xef, 0xbb, 0xbf) ? bytes.subarray(3) : bytes;
  for (const label of ["utf-8", ...fallbackTextEncodings]) {
    try {
      return decodeStrict(label, body, truncated);
    } catch {
      // not this encoding; try the next
    }
  }
  return new TextDecoder("windows-1252").decode(body);
}
