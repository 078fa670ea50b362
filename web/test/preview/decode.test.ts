import { describe, expect, it } from "vitest";
import { decodeText, isTextName, looksBinary } from "../../src/preview/decode";

const utf8 = (text: string) => new TextEncoder().encode(text);
const bytes = (...values: number[]) => new Uint8Array(values);
const utf16le = (text: string, bom = true) => {
  const out = new Uint8Array((bom ? 2 : 0) + text.length * 2);
  if (bom) out.set([0xff, 0xfe]);
  for (let i = 0; i < text.length; i++) {
    out[(bom ? 2 : 0) + i * 2] = text.charCodeAt(i) & 0xff;
    out[(bom ? 2 : 0) + i * 2 + 1] = text.charCodeAt(i) >> 8;
  }
  return out;
};

describe("isTextName", () => {
  it.each([
    ["notes/readme.md", true],
    ["LICENSE.txt", true],
    ["src/Dockerfile", true],
    ["Makefile", true],
    ["README", true],
    ["LICENSE", true],
    [".env.production", true],
    [".envrc", true],
    ["a/.env", true],
    ["docs/readme.rst", true],
    ["readme.old", false],
    ["photo.png", false],
    ["data.bin", false],
    ["dir.txt/file", false],
  ])("%s → %s", (path, expected) => {
    expect(isTextName(path)).toBe(expected);
  });
});

describe("looksBinary", () => {
  const zeroAt = (index: number, length: number) => {
    const data = new Uint8Array(length).fill(0x41);
    data[index] = 0;
    return data;
  };
  it.each([
    ["empty", bytes(), false],
    ["plain text", utf8("hello"), false],
    ["zero byte early", zeroAt(3, 100), true],
    ["zero at the last probed byte", zeroAt(8191, 9000), true],
    ["zero just past the probe", zeroAt(8192, 9000), false],
    ["UTF-16LE with its mark", utf16le("hi"), false],
    ["UTF-16BE mark", bytes(0xfe, 0xff, 0, 0x41), false],
    ["UTF-16LE without a mark", utf16le("hi", false), true],
  ])("%s", (_name, data, expected) => {
    expect(looksBinary(data)).toBe(expected);
  });
});

describe("decodeText", () => {
  it.each([
    ["UTF-8", utf8("Day 1 — 성산일출봉"), false, "Day 1 — 성산일출봉"],
    ["UTF-8 with its mark", bytes(0xef, 0xbb, 0xbf, ...utf8("abc")), false, "abc"],
    ["UTF-16LE with its mark", utf16le("한글 text"), false, "한글 text"],
    ["UTF-16BE with its mark", bytes(0xfe, 0xff, 0xd5, 0x5c, 0, 0x41), false, "한A"],
    // A mark after the mark is dropped once more, as the decoders do at the start of their output.
    ["UTF-8 with two marks", bytes(0xef, 0xbb, 0xbf, 0xef, 0xbb, 0xbf, 0x41), false, "A"],
    ["UTF-8 cut inside a character at the limit", bytes(...utf8("ab가"), ...utf8("나").subarray(0, 2)), true, "ab가"],
    ["empty", bytes(), false, ""],
    // 0xFF is valid in none of the multi-byte decoders
    ["windows-1252 last", bytes(0x41, 0xff), false, "Aÿ"],
  ])("%s", (_name, data, truncated, expected) => {
    expect(decodeText(data, truncated)).toBe(expected);
  });

  it("does not forgive a cut character when the bytes are the whole entry", () => {
    const cut = bytes(...utf8("ab"), 0xea, 0xb0);
    expect(decodeText(cut, true)).toBe("ab");
    expect(decodeText(cut, false)).not.toBe("ab");
  });

  it("keeps bytes that are valid UTF-8 as UTF-8 even when a legacy page would also read them", () => {
    // C3 A9 is "é" in UTF-8 and also a valid EUC-KR pair
    expect(decodeText(bytes(0xc3, 0xa9))).toBe("é");
  });
});
