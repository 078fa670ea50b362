import { describe, expect, it } from "vitest";
import {
  bytesRangeReader,
  iterateExtraFields,
  readCentralDirectory,
  readU16,
  readU32,
  type CentralDirectory,
} from "../../src/core/centralDirectory";
import { decodeNames } from "../../src/core/nameEncoding";
import {
  INCOMPLETE_DIRECTORY_ERROR,
  ZIP64_OUTPUT_ERROR,
  ZIP64_SOURCE_ERROR,
  badLocalHeaderError,
  rewriteWithUtf8Names,
  type DataRef,
  type RewriteResult,
} from "../../src/core/rewriter";
import { fileRangeReader, partsToBlob } from "../../src/core/repairHandoff";
import {
  buildZip,
  bytesOf,
  concat,
  extraField,
  unicodePathField,
  type BuildEntry,
  type BuildOptions,
} from "../helpers/zipBuilder";

async function rewriteBuilt(entries: BuildEntry[], options: BuildOptions = {}, names?: string[]) {
  const built = buildZip(entries, options);
  const cd = (await readCentralDirectory(bytesRangeReader(built.bytes), built.bytes.length))!;
  const decoded = names ?? decodeNames(cd).names;
  const result = await rewriteWithUtf8Names(bytesRangeReader(built.bytes), cd, decoded);
  return { built, cd, result, out: await joined(built.bytes, result) };
}

async function joined(source: Uint8Array, result: RewriteResult): Promise<Uint8Array> {
  return new Uint8Array(await partsToBlob(new Blob([source]), result.parts).arrayBuffer());
}

const refs = (r: RewriteResult) => r.parts.filter((p): p is DataRef => !(p instanceof Uint8Array));
const euckr = (hex: string) => Uint8Array.from(hex.match(/../g)!, (x) => parseInt(x, 16));

describe("rewriteWithUtf8Names", () => {
  it("refuses a ZIP64 directory before reading anything", async () => {
    const cd: CentralDirectory = { entries: [], comment: new Uint8Array(0), zip64: true, complete: true };
    const reader = () => Promise.reject(new Error("read"));
    await expect(rewriteWithUtf8Names(reader, cd, [])).rejects.toThrow(ZIP64_SOURCE_ERROR);
  });

  it("refuses a directory that was not read completely", async () => {
    const built = buildZip([{ name: "a" }, { name: "b" }, { name: "c" }], { damagedCentral: [2] });
    const cd = (await readCentralDirectory(bytesRangeReader(built.bytes), built.bytes.length))!;
    await expect(rewriteWithUtf8Names(bytesRangeReader(built.bytes), cd, ["a", "b"])).rejects.toThrow(
      INCOMPLETE_DIRECTORY_ERROR,
    );
  });

  it("stores EUC-KR names as flagged UTF-8 and keeps the data, CRC-32 values and counts", async () => {
    const entries = [
      { name: euckr("c1a6c1d6bfa9c7e02fc0cfc1a4c7a52e747874"), data: "1일차 성산일출봉\n" },
      { name: euckr("b9d9b4d92e706e67"), data: "png bytes" },
      { name: "plain.txt", data: "ascii" },
    ];
    const { built, result, out } = await rewriteBuilt(entries);
    const cd = (await readCentralDirectory(bytesRangeReader(out), out.length))!;
    expect(cd.entries.map((e) => new TextDecoder().decode(e.nameBytes))).toEqual([
      "제주여행/일정표.txt",
      "바다.png",
      "plain.txt",
    ]);
    expect(cd.entries.every((e) => e.utf8)).toBe(true);
    expect(readU16(out, out.length - 22 + 8)).toBe(3);
    const source = (await readCentralDirectory(bytesRangeReader(built.bytes), built.bytes.length))!;
    expect(cd.entries.map((e) => e.crc)).toEqual(source.entries.map((e) => e.crc));
    for (const [i, ref] of refs(result).entries()) {
      const local = cd.entries[i]!.localOffset;
      expect(readU16(out, local + 6) & 0x800).toBe(0x800);
      const start = local + 30 + readU16(out, local + 26) + readU16(out, local + 28);
      expect(out.slice(start, start + ref.length)).toEqual(built.bytes.slice(ref.offset, ref.offset + ref.length));
    }
    expect(result.skipped).toEqual([]);
  });

  it.each([
    { title: "signed descriptor: 16 bytes", entry: { descriptor: "signed" }, extra: 16 },
    { title: "unsigned descriptor: 12 bytes", entry: { descriptor: "unsigned" }, extra: 12 },
    {
      title: "no bit 3: nothing, even with a descriptor signature behind the data",
      entry: { trailer: Uint8Array.of(0x50, 0x4b, 7, 8) },
      extra: 0,
    },
    {
      title: "local ZIP64 field, signed: 24 bytes",
      entry: { descriptor: "signed", descriptor64: true, localExtra: extraField(1, new Uint8Array(16)) },
      extra: 24,
    },
    {
      title: "local ZIP64 field, unsigned: 20 bytes",
      entry: { descriptor: "unsigned", descriptor64: true, localExtra: extraField(1, new Uint8Array(16)) },
      extra: 20,
    },
  ] as const)("copies what follows the data: $title", async ({ entry, extra }) => {
    const { result, out } = await rewriteBuilt([
      { name: "a.bin", data: "0123456789", ...entry },
      { name: "b.bin", data: "next" },
    ]);
    expect(refs(result)[0]!.length).toBe(10 + extra);
    // The second entry still follows and is readable.
    const cd = (await readCentralDirectory(bytesRangeReader(out), out.length))!;
    expect(readU32(out, cd.entries[1]!.localOffset)).toBe(0x04034b50);
  });

  it("finds the data after the local header's own name and extra block", async () => {
    const { out, result, built } = await rewriteBuilt([
      {
        name: euckr("c7d1b1b9"),
        localName: "a-much-longer-local-name.txt",
        localExtra: extraField(0xcafe, Uint8Array.of(1, 2, 3)),
        data: "payload",
      },
    ]);
    expect(refs(result)[0]).toEqual({ offset: built.dataOffsets[0], length: 7 });
    expect(new TextDecoder().decode(out.slice(30, 30 + readU16(out, 26)))).toBe("한국");
  });

  it("drops Unicode Path fields from both extra blocks and keeps every other field byte for byte", async () => {
    const timestamp = extraField(0x5455, Uint8Array.of(1, 0x10, 0x20, 0x30, 0x40));
    const truncated = concat(Uint8Array.of(0xfe, 0xca, 9, 0), Uint8Array.of(1, 2, 3));
    const { out } = await rewriteBuilt([
      {
        name: euckr("c7d1b1b9"),
        localExtra: concat(unicodePathField("한국"), timestamp),
        centralExtra: concat(timestamp, unicodePathField("한국"), truncated),
        data: "x",
      },
    ]);
    const local = out.slice(30 + 6, 30 + 6 + readU16(out, 28));
    expect(local).toEqual(timestamp);
    const cd = (await readCentralDirectory(bytesRangeReader(out), out.length))!;
    expect([...iterateExtraFields(cd.entries[0]!.extra)].map((f) => f.id)).toEqual([0x5455, 0xcafe]);
    expect(cd.entries[0]!.extra).toEqual(concat(timestamp, truncated));
    expect(cd.entries[0]!.unicodePath).toBeNull();
  });

  it("leaves a program stub out and counts every position from the output's start", async () => {
    const { out } = await rewriteBuilt(
      [
        { name: "a", data: "1" },
        { name: "b", data: "22" },
      ],
      { prefix: new Uint8Array(1000).fill(0xcc) },
    );
    expect(readU32(out, 0)).toBe(0x04034b50);
    const cd = (await readCentralDirectory(bytesRangeReader(out), out.length))!;
    expect(cd.entries.map((e) => e.localOffset)).toEqual([0, 32]);
  });

  it("a skip test that holds for all writes an empty directory with the source comment", async () => {
    const built = buildZip(
      [
        { name: "a", data: "1" },
        { name: "a", data: "2" },
      ],
      { comment: "archive note" },
    );
    const cd = (await readCentralDirectory(bytesRangeReader(built.bytes), built.bytes.length))!;
    const result = await rewriteWithUtf8Names(bytesRangeReader(built.bytes), cd, ["a", "a"], () => true);
    expect(result.skipped).toEqual(["a", "a"]);
    const out = await joined(built.bytes, result);
    expect(out.length).toBe(22 + 12);
    expect([readU16(out, 8), readU16(out, 10), readU32(out, 12), readU32(out, 16)]).toEqual([0, 0, 0, 0]);
    expect(new TextDecoder().decode(out.slice(22))).toBe("archive note");
  });

  it("gives two entries with one local-header offset a copy each", async () => {
    const { result, out } = await rewriteBuilt([
      { name: "a", data: "shared" },
      { name: "b", pointsAt: { offset: 0, compSize: 6 } },
    ]);
    expect(refs(result)).toEqual([
      { offset: 31, length: 6 },
      { offset: 31, length: 6 },
    ]);
    const cd = (await readCentralDirectory(bytesRangeReader(out), out.length))!;
    expect(cd.entries.map((e) => e.localOffset)).toEqual([0, 37]);
  });

  it("fails on the third entry's damaged local header with its index", async () => {
    await expect(rewriteBuilt([{ name: "a" }, { name: "b" }, { name: "c" }], { damagedLocal: [2] })).rejects.toThrow(
      badLocalHeaderError(2),
    );
    expect(badLocalHeaderError(2)).toBe("Damaged archive: bad local header for entry 2.");
  });

  it("a local header behind a negative shift reads nothing and counts as damaged", async () => {
    // Stated offsets count 500 bytes the file no longer holds: the first header lands before 0.
    const built = buildZip([
      { name: "a", data: "1" },
      { name: "b", data: "2" },
    ]);
    const bytes = built.bytes.slice(0);
    const view = new DataView(bytes.buffer);
    view.setUint32(bytes.length - 22 + 16, built.centralOffset + 500, true);
    const file = new Blob([bytes]);
    const cd = (await readCentralDirectory(fileRangeReader(file), file.size))!;
    expect(cd.entries[0]!.localOffset).toBe(-500);
    await expect(rewriteWithUtf8Names(fileRangeReader(file), cd, ["a", "b"])).rejects.toThrow(badLocalHeaderError(0));
  });

  it("fails when it would write the 65,536th entry", async () => {
    const entries: BuildEntry[] = Array.from({ length: 70_000 }, (_, i) => ({ name: `f${i}` }));
    await expect(rewriteBuilt(entries, { total: 0 })).rejects.toThrow(ZIP64_OUTPUT_ERROR);
  });

  it("fails on a name longer than 65,535 bytes in UTF-8 instead of writing a wrong length", async () => {
    // 30,000 EUC-KR Hangul syllables: 60,000 stored bytes, 90,000 in UTF-8.
    const name = new Uint8Array(60_000);
    for (let i = 0; i < name.length; i += 2) name.set([0xb0, 0xa1], i);
    await expect(rewriteBuilt([{ name, data: "x" }])).rejects.toThrow(
      "Name of entry 0 is longer than 65,535 bytes in UTF-8.",
    );
  });

  it("carries the archive comment and every entry comment through as bytes", async () => {
    const comment = Uint8Array.of(0xc7, 0xd1, 0x0a, 0xff);
    const { out } = await rewriteBuilt([{ name: "a", comment: Uint8Array.of(0xb0, 0xa1, 0x00), data: "x" }], {
      comment,
    });
    const cd = (await readCentralDirectory(bytesRangeReader(out), out.length))!;
    expect(cd.comment).toEqual(comment);
    expect(cd.entries[0]!.comment).toEqual(Uint8Array.of(0xb0, 0xa1, 0x00));
    expect(bytesOf("x")).toEqual(out.slice(31, 32));
  });
});
