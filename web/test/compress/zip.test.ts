import { describe, expect, it } from "vitest";
import { execFileSync } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { inflateRawSync, crc32 } from "node:zlib";
import { layOutZip, writeZip, ZipLimitError } from "../../src/compress/zip";
import { hasNativeDeflateRaw, writeRun } from "../../src/compress/entries";

interface ParsedEntry {
  name: string;
  flags: number;
  localFlags: number;
  method: number;
  versionNeeded: number;
  versionMadeBy: number;
  crc: number;
  data: Buffer;
  extraLengths: number[];
  commentLength: number;
}

/** Reads a ZIP back through its end record and central directory, checking each local header. */
function parseZip(zip: Uint8Array): { entries: ParsedEntry[]; commentLength: number } {
  const b = Buffer.from(zip);
  const end = b.length - 22;
  expect(b.readUInt32LE(end)).toBe(0x06054b50);
  const count = b.readUInt16LE(end + 10);
  expect(b.readUInt16LE(end + 8)).toBe(count);
  const cdSize = b.readUInt32LE(end + 12);
  let at = b.readUInt32LE(end + 16);
  expect(at + cdSize).toBe(end);
  const entries: ParsedEntry[] = [];
  for (let i = 0; i < count; i++) {
    expect(b.readUInt32LE(at)).toBe(0x02014b50);
    const nameLength = b.readUInt16LE(at + 28);
    const extra = b.readUInt16LE(at + 30);
    const comment = b.readUInt16LE(at + 32);
    const local = b.readUInt32LE(at + 42);
    const packed = b.readUInt32LE(at + 20);
    const name = b.subarray(at + 46, at + 46 + nameLength);
    expect(b.readUInt32LE(local)).toBe(0x04034b50);
    const localExtra = b.readUInt16LE(local + 28);
    expect(b.subarray(local + 30, local + 30 + nameLength)).toEqual(name);
    expect(b.readUInt32LE(local + 14)).toBe(b.readUInt32LE(at + 16)); // CRC in both headers
    expect(b.readUInt32LE(local + 18)).toBe(packed);
    expect(b.readUInt32LE(local + 22)).toBe(b.readUInt32LE(at + 24));
    const start = local + 30 + nameLength + localExtra;
    entries.push({
      name: name.toString("utf8"),
      flags: b.readUInt16LE(at + 8),
      localFlags: b.readUInt16LE(local + 6),
      method: b.readUInt16LE(at + 10),
      versionNeeded: b.readUInt16LE(local + 4),
      versionMadeBy: b.readUInt16LE(at + 4),
      crc: b.readUInt32LE(at + 16),
      data: inflateRawSync(b.subarray(start, start + packed)),
      extraLengths: [extra, localExtra],
      commentLength: comment,
    });
    at += 46 + nameLength + extra + comment;
  }
  return { entries, commentLength: b.readUInt16LE(end + 20) };
}

const bytes = (text: string) => new TextEncoder().encode(text);
// As the page's name map: a later item of a name replaces the bytes, the name keeps its place.
const zipOf = (items: { name: string; data: Uint8Array }[]) =>
  writeZip(new Map(items.map((item) => [item.name, item.data])));
const names = (zip: Uint8Array) => parseZip(zip).entries.map((e) => e.name);

describe("writeZip", () => {
  it.each<[string, string[], string[]]>([
    ["a name of digits comes first", ["a.txt", "2024"], ["2024", "a.txt"]],
    [
      "index names ascend, others keep their order",
      ["b.txt", "10", "a.txt", "2", "0", "01", "4294967294", "4294967295", "-1", "1.5"],
      ["0", "2", "10", "4294967294", "b.txt", "a.txt", "01", "4294967295", "-1", "1.5"],
    ],
    [
      "folders come from the names, with no folder entries",
      ["photos/a.jpg", "photos/sub/b.jpg"],
      ["photos/a.jpg", "photos/sub/b.jpg"],
    ],
    [
      "names an object would treat specially stay ordinary",
      ["__proto__", "constructor", "toString", "__proto_0"],
      ["__proto__", "constructor", "toString", "__proto_0"],
    ],
  ])("%s", (_label, input, expected) => {
    const zip = zipOf(input.map((name) => ({ name, data: bytes(`data of ${name}`) })));
    const { entries } = parseZip(zip);
    expect(entries.map((e) => e.name)).toEqual(expected);
    for (const e of entries) expect(e.data.toString()).toBe(`data of ${e.name}`);
  });

  it("keeps a duplicate name in its first place with the later bytes", () => {
    const zip = zipOf([
      { name: "a.txt", data: bytes("first") },
      { name: "b.txt", data: bytes("bee") },
      { name: "a.txt", data: bytes("second") },
    ]);
    const { entries } = parseZip(zip);
    expect(entries.map((e) => [e.name, e.data.toString()])).toEqual([
      ["a.txt", "second"],
      ["b.txt", "bee"],
    ]);
  });

  it.each([
    ["plain.txt", 0],
    ["사진/제주.jpg", 0x0800],
    ["Ωmega", 0x0800],
    ["emoji-😀.txt", 0x0800],
  ])("sets the UTF-8 flag for %j: %i", (name, flag) => {
    const [entry] = parseZip(zipOf([{ name, data: bytes("x") }])).entries;
    expect(entry.name).toBe(name);
    expect(entry.flags).toBe(flag);
    expect(entry.localFlags).toBe(flag);
  });

  it("writes DEFLATE data with CRC-32 and nothing beyond the headers", () => {
    const text = bytes("Veskar compresses this line again and again. ".repeat(2000));
    const random = new Uint8Array(70_000).map((_, i) => (i * 2654435761) >>> 24);
    const zip = zipOf([
      { name: "text.txt", data: text },
      { name: "noise.bin", data: random },
      { name: "empty", data: new Uint8Array(0) },
    ]);
    const parsed = parseZip(zip);
    expect(parsed.commentLength).toBe(0);
    for (const [entry, data] of parsed.entries.map((e, i) => [e, [text, random, new Uint8Array(0)][i]] as const)) {
      expect(entry.method).toBe(8);
      expect(entry.versionNeeded).toBe(20);
      expect(entry.versionMadeBy).toBe(20); // version 2.0, host 0
      expect(entry.flags & 0x0008).toBe(0); // no data descriptor
      expect(entry.extraLengths).toEqual([0, 0]);
      expect(entry.commentLength).toBe(0);
      expect(new Uint8Array(entry.data)).toEqual(data);
      expect(entry.crc).toBe(crc32(data));
    }
    expect(zip.length).toBeLessThan(text.length / 10);
  });

  it("writes an archive that unzip and python's zipfile accept", () => {
    const dir = mkdtempSync(join(tmpdir(), "veskar-zip-"));
    const file = join(dir, "veskar-archive.zip");
    writeFileSync(
      file,
      zipOf([
        { name: "2024", data: bytes("year") },
        { name: "사진/a.jpg", data: bytes("jpeg?") },
        { name: "__proto__", data: bytes("proto") },
        { name: "docs/readme.md", data: bytes("# readme\n".repeat(100)) },
      ]),
    );
    expect(execFileSync("unzip", ["-t", file], { encoding: "utf8" })).toMatch(/No errors detected/);
    const listing = execFileSync(
      "python3",
      [
        "-c",
        [
          "import sys, zipfile",
          "z = zipfile.ZipFile(sys.argv[1])",
          "assert z.testzip() is None",
          "print('\\n'.join(f'{i.filename}|{len(z.read(i))}|{i.compress_type}' for i in z.infolist()))",
        ].join("\n"),
        file,
      ],
      { encoding: "utf8" },
    );
    expect(listing.trim().split("\n")).toEqual(["2024|4|8", "사진/a.jpg|5|8", "__proto__|5|8", "docs/readme.md|900|8"]);
  });

  it("writes an empty archive for an empty map", () => {
    expect(parseZip(writeZip(new Map())).entries).toEqual([]);
  });

  it.each<[string, () => Map<string, Uint8Array>, string]>([
    [
      "65,536 entries",
      () => new Map(Array.from({ length: 65_536 }, (_, i) => [`f${i}`, new Uint8Array(0)])),
      "entries",
    ],
    ["a name of 65,536 bytes", () => new Map([["n".repeat(65_536), new Uint8Array(1)]]), "nameBytes"],
    ["a name of 21,846 three-byte characters", () => new Map([["가".repeat(21_846), new Uint8Array(1)]]), "nameBytes"],
  ])("refuses %s", (_label, make, limit) => {
    expect(() => writeZip(make())).toThrow(ZipLimitError);
    try {
      writeZip(make());
    } catch (error) {
      expect((error as ZipLimitError).limit).toBe(limit);
    }
  });

  it("still writes a name of 65,535 bytes", () => {
    expect(names(writeZip(new Map([["n".repeat(65_535), new Uint8Array(1)]])))[0]).toHaveLength(65_535);
  });

  it.each([
    ["1979", new Date(1979, 11, 31, 23, 59).getTime()],
    ["2100", new Date(2100, 0, 1).getTime()],
  ])("refuses a clock in %s", (_label, now) => {
    expect(() => writeZip(new Map([["a", bytes("x")]]), 6, now)).toThrow("date not in range 1980-2099");
  });
});

describe("a worker's run of entries", () => {
  const files = new Map([
    ["2024", bytes("year")],
    ["사진/a.jpg", new Uint8Array(70_000).map((_, i) => (i * 2654435761) >>> 24)],
    ["empty", new Uint8Array(0)],
    ["text.txt", bytes("Veskar compresses this line again and again. ".repeat(5000))],
  ]);
  const now = new Date(2026, 5, 7, 8, 9, 10).getTime();

  async function zipOfRuns(useNative: boolean): Promise<Uint8Array> {
    const names = [...files.keys()];
    // Two runs, as two workers would write them.
    const runs = [
      await writeRun(
        names.slice(0, 2),
        names.slice(0, 2).map((n) => files.get(n)!),
        now,
        useNative,
      ),
      await writeRun(
        names.slice(2),
        names.slice(2).map((n) => files.get(n)!),
        now,
        useNative,
      ),
    ];
    const parts = layOutZip(
      runs.map((r) => r.local),
      runs.flatMap((r) => r.localSizes),
      runs.flatMap((r) => r.centrals),
    );
    return new Uint8Array(await new Blob(parts as BlobPart[]).arrayBuffer());
  }

  it("with fflate writes exactly what the page's writer writes", async () => {
    expect(Buffer.from(await zipOfRuns(false))).toEqual(Buffer.from(writeZip(files, 6, now)));
  });

  it("with the runtime's own DEFLATE writes the same entries and headers", async () => {
    expect(hasNativeDeflateRaw()).toBe(true); // Node has it, as Chromium and WebKit do
    const ours = parseZip(await zipOfRuns(true)).entries;
    const reference = parseZip(writeZip(files, 6, now)).entries;
    expect(ours.map(({ data, ...headers }) => [headers, [...data]])).toEqual(
      reference.map(({ data, ...headers }) => [headers, [...data]]),
    );
  });
});
