// Guesses the legacy code page of ZIP entry names from their stored bytes and decodes every
// name of a central directory. Decoding relies on the WHATWG decoders behind TextDecoder.
import type { CentralDirectory, CentralDirectoryEntry } from "./centralDirectory";

export interface EncodingGuess {
  encoding: string;
  codepage: number;
  score: number;
}

export interface NameDecoding {
  guess: EncodingGuess | null;
  legacyCount: number;
  names: string[];
}

export const GUESS_THRESHOLD = 0.5;

export function inRange(value: number, low: number, high: number): boolean {
  return low <= value && value <= high;
}

type PairTest = (lead: number, next: number) => boolean;

export function pairShare(names: readonly Uint8Array[], test: PairTest): number {
  let leads = 0;
  let good = 0;
  for (const name of names) {
    for (let i = 0; i < name.length; i++) {
      const lead = name[i]!;
      if (lead < 0x80) continue;
      leads++;
      if (i + 1 < name.length && test(lead, name[i + 1]!)) good++;
      i++; // the next byte belongs to this pair whatever it is
    }
  }
  return leads === 0 ? 0 : good / leads;
}

export function codePointShare(text: string, low: number, high: number): number {
  let wide = 0;
  let inside = 0;
  // charCodeAt with manual surrogate pairing: iterating the string's code points is several
  // times slower over the million-character texts of large directories.
  for (let i = 0; i < text.length; i++) {
    let cp = text.charCodeAt(i);
    if (cp < 0x80) continue;
    if (cp >= 0xd800 && cp <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        cp = 0x10000 + ((cp - 0xd800) << 10) + (next - 0xdc00);
        i++;
      }
    }
    wide++;
    if (cp >= low && cp <= high) inside++;
  }
  return wide === 0 ? 0 : inside / wide;
}

const strictDecoders = new Map<string, TextDecoder>();
const lenientDecoders = new Map<string, TextDecoder>();

function decoderFor(label: string, fatal: boolean): TextDecoder {
  const cache = fatal ? strictDecoders : lenientDecoders;
  let decoder = cache.get(label);
  if (!decoder) {
    decoder = new TextDecoder(label, { fatal });
    cache.set(label, decoder);
  }
  return decoder;
}

/** The names joined with "/" into one byte string. */
function joinNames(names: readonly Uint8Array[]): Uint8Array {
  let total = Math.max(0, names.length - 1);
  for (const name of names) total += name.length;
  const joined = new Uint8Array(total);
  let p = 0;
  for (let i = 0; i < names.length; i++) {
    if (i > 0) joined[p++] = 0x2f;
    joined.set(names[i]!, p);
    p += names[i]!.length;
  }
  return joined;
}

// One decode of the joined bytes equals decoding each name and joining the texts: no decoder
// here accepts "/" inside a multi-byte sequence, so a name cut mid-sequence fails either way,
// and after a whole character every decoder is back in its initial state. (Only a UTF-8
// byte-order mark in front of a later name would survive, and for UTF-8 only success counts.)
function decodeJoinedStrict(joined: Uint8Array, label: string): string | null {
  try {
    return decoderFor(label, true).decode(joined);
  } catch {
    return null;
  }
}

export function decodeAllStrict(names: readonly Uint8Array[], label: string): string | null {
  return decodeJoinedStrict(joinNames(names), label);
}

interface Candidate {
  encoding: string;
  codepage: number;
  score: (names: readonly Uint8Array[], text: string) => number;
}

const hangulPair: PairTest = (a, b) => inRange(a, 0xb0, 0xc8) && inRange(b, 0xa1, 0xfe);
const gbLevel1Pair: PairTest = (a, b) => inRange(a, 0xb0, 0xd7) && inRange(b, 0xa1, 0xfe);
const gbLevel2Pair: PairTest = (a, b) => inRange(a, 0xd8, 0xf7) && inRange(b, 0xa1, 0xfe);
const big5Pair: PairTest = (a, b) => inRange(a, 0xa4, 0xc6) && (inRange(b, 0x40, 0x7e) || inRange(b, 0xa1, 0xfe));

// Table order breaks ties between equal scores.
const CANDIDATES: readonly Candidate[] = [
  { encoding: "euc-kr", codepage: 949, score: (names) => pairShare(names, hangulPair) },
  {
    encoding: "gbk",
    codepage: 936,
    score: (names) => 0.9 * (pairShare(names, gbLevel1Pair) + 0.3 * pairShare(names, gbLevel2Pair)),
  },
  { encoding: "big5", codepage: 950, score: (names) => 0.8 * pairShare(names, big5Pair) },
  {
    encoding: "shift_jis",
    codepage: 932,
    score: (_names, text) =>
      codePointShare(text, 0x3040, 0x30ff) +
      0.95 * codePointShare(text, 0x4e00, 0x9fff) -
      codePointShare(text, 0xff61, 0xff9f),
  },
  { encoding: "ibm866", codepage: 866, score: (_names, text) => 0.85 * codePointShare(text, 0x0430, 0x044f) },
  { encoding: "windows-1251", codepage: 1251, score: (_names, text) => 0.85 * codePointShare(text, 0x0430, 0x044f) },
];

export function guessNameEncoding(names: readonly Uint8Array[]): EncodingGuess | null {
  if (names.length === 0) return null;
  const joined = joinNames(names);
  if (decodeJoinedStrict(joined, "utf-8") !== null) return { encoding: "utf-8", codepage: 65001, score: 1 };
  let best: EncodingGuess | null = null;
  for (const candidate of CANDIDATES) {
    const text = decodeJoinedStrict(joined, candidate.encoding);
    if (text === null) continue;
    const score = candidate.score(names, text);
    // Strictly greater keeps the earlier candidate on a tie.
    if (best === null || score > best.score)
      best = { encoding: candidate.encoding, codepage: candidate.codepage, score };
  }
  return best !== null && best.score >= GUESS_THRESHOLD ? best : null;
}

function hasHighByte(bytes: Uint8Array): boolean {
  for (let i = 0; i < bytes.length; i++) if (bytes[i]! >= 0x80) return true;
  return false;
}

export function isLegacyName(entry: CentralDirectoryEntry): boolean {
  return !entry.utf8 && entry.unicodePath === null && hasHighByte(entry.nameBytes);
}

export function decodeName(entry: CentralDirectoryEntry, guess: EncodingGuess | null): string {
  if (entry.utf8 || !hasHighByte(entry.nameBytes)) return decoderFor("utf-8", false).decode(entry.nameBytes);
  if (entry.unicodePath !== null) return entry.unicodePath;
  return decoderFor(guess ? guess.encoding : "windows-1252", false).decode(entry.nameBytes);
}

/** The guess over a directory's legacy names: what decides whether its names are repaired. */
export function guessDirectoryEncoding(directory: CentralDirectory): Omit<NameDecoding, "names"> {
  const legacy = directory.entries.filter(isLegacyName);
  const guess = legacy.length > 0 ? guessNameEncoding(legacy.map((e) => e.nameBytes)) : null;
  return { guess, legacyCount: legacy.length };
}

const nonAscii = /[^\u0000-\u007f]/;

/**
 * Every name as `decodeName` gives it under `guess`, one per entry at its index. All names are
 * decoded as UTF-8 in one call, joined by NUL bytes: a broken sequence cannot run across a NUL,
 * so each comes out as it would alone, but for a byte-order mark, which a decoder drops only at
 * the start of its input (and is dropped here by hand). An unflagged name whose text is not
 * ASCII held high bytes: it is decoded again on its own, as a legacy name. Names holding a NUL
 * would shift the split: then every name is decoded on its own.
 */
export function decodeNamesWith(directory: CentralDirectory, guess: EncodingGuess | null): string[] {
  const entries = directory.entries;
  let room = 0;
  for (const entry of entries) room += entry.nameBytes.length + 1;
  const all = new Uint8Array(room);
  let at = 0;
  for (const entry of entries) {
    all.set(entry.nameBytes, at);
    at += entry.nameBytes.length + 1;
  }
  const texts = decoderFor("utf-8", false).decode(all).split("\0");
  const names: string[] = [];
  if (texts.length !== entries.length + 1) {
    for (const entry of entries) names[entry.index] = decodeName(entry, guess);
    return names;
  }
  for (let i = 0; i < entries.length; i++) {
    const entry = entries[i]!;
    let text = texts[i]!;
    if (!entry.utf8 && nonAscii.test(text)) {
      text = decodeName(entry, guess);
    } else if (i > 0 && text.charCodeAt(0) === 0xfeff) {
      text = text.slice(1);
    }
    names[entry.index] = text;
  }
  return names;
}

export function decodeNames(directory: CentralDirectory): NameDecoding {
  const { guess, legacyCount } = guessDirectoryEncoding(directory);
  return { guess, legacyCount, names: decodeNamesWith(directory, guess) };
}
