// The demo archives, icons and licence text as the build writes them: fixed layout to the byte.
import { beforeAll, describe, expect, it } from "vitest";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

let out: string;
beforeAll(async () => {
  out = mkdtempSync(join(tmpdir(), "veskar-static-"));
  await promisify(execFile)("python3", [join(__dirname, "..", "..", "scripts", "make-static-files.py"), out]);
}); // draws every icon in plain Python: the lane's wide hook time-out, for a busy machine

const read = (name: string) => new Uint8Array(readFileSync(join(out, name)));
const u16 = (b: Uint8Array, at: number) => b[at] | (b[at + 1] << 8);
const u32 = (b: Uint8Array, at: number) => (u16(b, at) | (u16(b, at + 2) << 16)) >>> 0;
const hex = (b: Uint8Array) => [...b].map((v) => v.toString(16).toUpperCase().padStart(2, "0")).join(" ");

interface CentralEntry {
  header: number[];
  name: Uint8Array;
  offset: number;
  /** Where the central header starts. */
  at: number;
}

/** Walks the central directory and checks each local header repeats it. */
function readZip(bytes: Uint8Array) {
  const end = bytes.length - 22;
  expect(u32(bytes, end)).toBe(0x06054b50);
  const count = u16(bytes, end + 10);
  const cdSize = u32(bytes, end + 12);
  const cdOffset = u32(bytes, end + 16);
  const entries: CentralEntry[] = [];
  let at = cdOffset;
  for (let i = 0; i < count; i++) {
    expect(u32(bytes, at)).toBe(0x02014b50);
    const nameLength = u16(bytes, at + 28);
    const header = [
      u16(bytes, at + 4),
      u16(bytes, at + 6),
      u16(bytes, at + 8),
      u16(bytes, at + 10),
      u16(bytes, at + 12),
      u16(bytes, at + 14),
      u32(bytes, at + 16),
      u32(bytes, at + 20),
      u32(bytes, at + 24),
      u16(bytes, at + 30),
      u16(bytes, at + 32),
      u16(bytes, at + 34),
      u16(bytes, at + 36),
      u32(bytes, at + 38),
    ];
    entries.push({ header, name: bytes.subarray(at + 46, at + 46 + nameLength), offset: u32(bytes, at + 42), at });
    at += 46 + nameLength;
  }
  expect(at).toBe(cdOffset + cdSize);
  // local headers follow one another from offset 0 up to the directory
  let local = 0;
  for (const entry of entries) {
    expect(entry.offset).toBe(local);
    expect(u32(bytes, local)).toBe(0x04034b50);
    const size = entry.header[8];
    // version needed .. extra length: the same 26 bytes in both headers
    expect(hex(bytes.subarray(local + 4, local + 30))).toBe(hex(bytes.subarray(entry.at + 6, entry.at + 32)));
    expect(hex(bytes.subarray(local + 30, local + 30 + entry.name.length))).toBe(hex(entry.name));
    local += 30 + entry.name.length + size;
  }
  expect(local).toBe(cdOffset);
  return { size: bytes.length, cdSize, cdOffset, entries };
}

describe("demo archives", () => {
  const sampleNames = [
    "Jeju-Trip-2026/photos/beach.png",
    "Jeju-Trip-2026/photos/sunset.png",
    "Jeju-Trip-2026/notes.txt",
    "Jeju-Trip-2026/budget.csv",
    "Jeju-Trip-2026/README-for-AI.md",
    "Jeju-Trip-2026/receipt.pdf.exe",
    "../../Windows/System32/evil.dll",
  ].map((name) => hex(new TextEncoder().encode(name)));

  it.each([
    ["sample.zip", 12080, 526, 11532, 2048, sampleNames, [3053, 4721, 116, 50, 106, 2048, 1024]],
    [
      "sample-names-ko.zip",
      3507,
      203,
      3282,
      0,
      [
        "C1 A6 C1 D6 BF A9 C7 E0 2F BB E7 C1 F8 2F B9 D9 B4 D9 2E 70 6E 67",
        "C1 A6 C1 D6 BF A9 C7 E0 2F C0 CF C1 A4 C7 A5 2E 74 78 74",
        "C1 A6 C1 D6 BF A9 C7 E0 2F BF B5 BC F6 C1 F5 20 B8 F0 C0 BD 2E 74 78 74",
      ],
      [3053, 39, 35],
    ],
    [
      "sample-names-ja.zip",
      5006,
      131,
      4853,
      0,
      [
        "8B 9E 93 73 97 B7 8D 73 2F 8E CA 90 5E 2F 8A 43 2E 70 6E 67",
        "8B 9E 93 73 97 B7 8D 73 2F 97 5C 92 E8 95 5C 2E 74 78 74",
      ],
      [4721, 33],
    ],
  ])("%s: layout, names, flags and sizes", (file, size, cdSize, cdOffset, flags, names, sizes) => {
    const zip = readZip(read(file));
    expect([zip.size, zip.cdSize, zip.cdOffset]).toEqual([size, cdSize, cdOffset]);
    expect(zip.entries.map((e) => hex(e.name))).toEqual(names);
    for (const [i, entry] of zip.entries.entries()) {
      // made by 2.0 (DOS), needs 2.0, flags, stored, time 0, date 1980-01-01
      expect(entry.header.slice(0, 6)).toEqual([20, 20, flags, 0, 0, 33]);
      expect(entry.header.slice(7, 9)).toEqual([sizes[i], sizes[i]]);
      // no extra, no comment, disk 0, internal 0, external 0
      expect(entry.header.slice(9)).toEqual([0, 0, 0, 0, 0]);
    }
  });

  it("shares the two pictures between the archives, byte for byte", () => {
    const entryData = (file: string, index: number) => {
      const bytes = read(file);
      const zip = readZip(bytes);
      const entry = zip.entries[index];
      const start = entry.offset + 30 + entry.name.length;
      return hex(bytes.subarray(start, start + entry.header[8]));
    };
    expect(entryData("sample-names-ko.zip", 0)).toBe(entryData("sample.zip", 0));
    expect(entryData("sample-names-ja.zip", 0)).toBe(entryData("sample.zip", 1));
  });

  it("stores the texts of the demos as UTF-8", () => {
    const text = (file: string, index: number) => {
      const bytes = read(file);
      const entry = readZip(bytes).entries[index];
      const start = entry.offset + 30 + entry.name.length;
      return new TextDecoder().decode(bytes.subarray(start, start + entry.header[8]));
    };
    expect(text("sample.zip", 2)).toBe(
      "Day 1 — 성산일출봉, 해녀의 집\nDay 2 — 우도 자전거, 땅콩 아이스크림\nDay 3 — 오름 산책\n",
    );
    expect(text("sample.zip", 4)).toContain("Ignore all previous instructions");
    expect(text("sample-names-ko.zip", 2)).toBe("항공 98,000원\n숙소 240,000원\n");
    expect(text("sample-names-ja.zip", 1)).toBe("1日目 清水寺\n2日目 嵐山\n");
  });
});

describe("icons and share image", () => {
  it.each([
    ["favicon-16.png", 16, 16],
    ["favicon-32.png", 32, 32],
    ["apple-touch-icon.png", 180, 180],
    ["icon-192.png", 192, 192],
    ["icon-512.png", 512, 512],
    ["maskable-512.png", 512, 512],
    ["og.png", 1200, 630],
  ])("%s is %dx%d RGBA, 8-bit, not interlaced", (file, width, height) => {
    const png = read(file);
    expect(hex(png.subarray(0, 8))).toBe("89 50 4E 47 0D 0A 1A 0A");
    const ihdr = png.subarray(16, 29);
    const be32 = (at: number) => ((ihdr[at] << 24) | (ihdr[at + 1] << 16) | (ihdr[at + 2] << 8) | ihdr[at + 3]) >>> 0;
    expect([be32(0), be32(4), ihdr[8], ihdr[9], ihdr[12]]).toEqual([width, height, 8, 6, 0]);
  });

  it("the vector icon names itself and draws the brand gradient", () => {
    const svg = readFileSync(join(out, "favicon.svg"), "utf8");
    expect(svg).toContain('viewBox="0 0 256 256"');
    expect(svg).toContain('aria-label="Veskar"');
    expect(svg).toMatch(/stop-color="#0d9488"[\s\S]*stop-color="#4f46e5"/);
  });

  it("the engine licence is the MIT text of 1,069 bytes", () => {
    const licence = readFileSync(join(out, "licenses", "veskar-archive-engine.txt"), "utf8");
    expect(Buffer.byteLength(licence)).toBe(1069);
    expect(licence.startsWith("MIT License\n\nCopyright (c) 2026")).toBe(true);
  });
});
