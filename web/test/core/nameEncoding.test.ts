import { describe, expect, it } from "vitest";
import { codePointShare, decodeName, decodeNames, guessNameEncoding, isLegacyName } from "../../src/core/nameEncoding";
import { readCentralDirectory, bytesRangeReader, type CentralDirectoryEntry } from "../../src/core/centralDirectory";
import { decodeCases, fromHex, guessCases } from "../nameEncodingCases";
import { buildZip, unicodePathField } from "../helpers/zipBuilder";

// Cases whose answer depends on bytes Node's ICU decoders map unlike the browser's run in
// the Chromium lane only (test/e2e/nameEncoding.test.ts runs the whole table).
const nodeGuessCases = guessCases.filter((c) => !c.nodeDiffers);
const nodeDecodeCases = decodeCases.filter((c) => !c.nodeDiffers);

function entryOf(nameHex: string, utf8: boolean, unicodePath: string | null): CentralDirectoryEntry {
  return {
    index: 0,
    madeBy: 20,
    versionNeeded: 20,
    flags: utf8 ? 0x800 : 0,
    method: 0,
    modTime: 0,
    modDate: 33,
    crc: 0,
    compSize: 0,
    size: 0,
    diskStart: 0,
    internalAttr: 0,
    externalAttr: 0,
    localOffset: 0,
    nameBytes: fromHex(nameHex),
    extra: new Uint8Array(0),
    comment: new Uint8Array(0),
    utf8,
    unicodePath,
    encrypted: false,
    zip64: false,
  };
}

describe("guessNameEncoding", () => {
  it.each(nodeGuessCases)("$title", ({ names, guess, decoded }) => {
    const result = guessNameEncoding(names.map(fromHex));
    if (guess === null) {
      expect(result).toBeNull();
      return;
    }
    expect(result).toMatchObject({ encoding: guess.encoding, codepage: guess.codepage });
    expect(result!.score).toBeCloseTo(guess.score, 10);
    if (decoded) {
      expect(names.map((n) => decodeName(entryOf(n, false, null), result))).toEqual(decoded);
    }
  });
});

describe("decodeName", () => {
  it.each(nodeDecodeCases)("$title", ({ name, utf8, unicodePath, guess, expected }) => {
    expect(decodeName(entryOf(name, utf8, unicodePath), guess)).toBe(expected);
  });
});

describe("isLegacyName", () => {
  it.each([
    { title: "unflagged high bytes", name: "c7d1", utf8: false, unicodePath: null, legacy: true },
    { title: "flagged", name: "c7d1", utf8: true, unicodePath: null, legacy: false },
    { title: "carried by a Unicode path", name: "c7d1", utf8: false, unicodePath: "한", legacy: false },
    { title: "ASCII only", name: "612f62", utf8: false, unicodePath: null, legacy: false },
  ])("$title", ({ name, utf8, unicodePath, legacy }) => {
    expect(isLegacyName(entryOf(name, utf8, unicodePath))).toBe(legacy);
  });
});

describe("decodeNames over a read directory", () => {
  it("guesses from the legacy names only and decodes every entry at its index", async () => {
    const zip = buildZip([
      { name: "readme.txt", data: "a" },
      { name: fromHex("c7d1b1b92e747874"), data: "b" },
      { name: "플래그.txt", flags: 0x800, data: "c" },
      { name: fromHex("b0a1b3aa"), centralExtra: unicodePathField("유니코드"), data: "d" },
      { name: fromHex("b9d9b4d9"), data: "e" },
    ]).bytes;
    const cd = (await readCentralDirectory(bytesRangeReader(zip), zip.length))!;
    const decoding = decodeNames(cd);
    expect(decoding.guess).toMatchObject({ encoding: "euc-kr", score: 1 });
    expect(decoding.legacyCount).toBe(2);
    expect(decoding.names).toEqual(["readme.txt", "한국.txt", "플래그.txt", "유니코드", "바다"]);
  });

  // The names are decoded together; each must come out as it would alone.
  it.each([
    ["a byte-order mark in front of a later name", ["a.txt", "efbbbf622e747874"], ["a.txt", "b.txt"]],
    ["a byte-order mark in front of the first name", ["efbbbf612e747874", "b"], ["a.txt", "b"]],
    ["two byte-order marks in front of a name", ["a", "efbbbfefbbbf62"], ["a", "\ufeffb"]],
    ["a sequence cut short at a name's end", ["e282", "b.txt"], ["\ufffd", "b.txt"]],
    ["a NUL inside a name", ["61006278", "c"], ["a\0bx", "c"]],
    ["an empty name between others", ["a", "", "c"], ["a", "", "c"]],
  ])("flagged names with %s decode as they would alone", async (_title, stored, expected) => {
    const zip = buildZip(
      stored.map((name) => ({ name: /^([0-9a-f]{2})+$/.test(name) ? fromHex(name) : name, flags: 0x800 })),
    ).bytes;
    const cd = (await readCentralDirectory(bytesRangeReader(zip), zip.length))!;
    expect(decodeNames(cd).names).toEqual(expected);
    expect(cd.entries.map((entry) => decodeName(entry, null))).toEqual(expected);
  });

  it("without legacy names there is no guess", async () => {
    const zip = buildZip([{ name: "a.txt" }, { name: "한.txt", flags: 0x800 }]).bytes;
    const decoding = decodeNames((await readCentralDirectory(bytesRangeReader(zip), zip.length))!);
    expect(decoding).toEqual({ guess: null, legacyCount: 0, names: ["a.txt", "한.txt"] });
  });
});

describe("codePointShare", () => {
  it.each([
    { title: "ASCII and joiners count in neither", text: "a/b/c", share: 0 },
    { title: "lower-case Cyrillic among capitals", text: "Привет.txt", share: 5 / 6 },
    { title: "a character beyond the BMP counts once", text: "б😀", share: 1 / 2 },
    { title: "a lone surrogate counts once", text: "б\ud800", share: 1 / 2 },
  ])("$title", ({ text, share }) => {
    expect(codePointShare(text, 0x0430, 0x044f)).toBeCloseTo(share, 12);
  });
});
