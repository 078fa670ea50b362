import { afterAll, describe, expect, it } from "vitest";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  bytesRangeReader,
  findOverlaps,
  iterateExtraFields,
  readCentralDirectory,
  toListingEntries,
  type CentralDirectory,
} from "../../src/core/centralDirectory";
import { decodeNames } from "../../src/core/nameEncoding";
import { buildZip, concat, extraField, unicodePathField, type BuildEntry } from "../helpers/zipBuilder";
import { encodeLegacy, pythonRead, pythonZip, run, tempDir } from "../helpers/zipTools";

const read = (bytes: Uint8Array, cap?: number) => readCentralDirectory(bytesRangeReader(bytes), bytes.length, cap);
const endRecord = (comment = new Uint8Array(0)) =>
  concat(
    Uint8Array.of(
      0x50,
      0x4b,
      0x05,
      0x06,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      comment.length & 0xff,
      comment.length >> 8,
    ),
    comment,
  );
const three: BuildEntry[] = [
  { name: "a.txt", data: "alpha" },
  { name: "b.txt", data: "bravo!" },
  { name: "c.txt", data: "charlie" },
];
const tmp = tempDir();
afterAll(() => tmp.remove());

describe("readCentralDirectory: where the directory is", () => {
  it("a file of 21 bytes has none; a bare 22-byte end record has an empty one", async () => {
    expect(await read(endRecord().subarray(0, 21))).toBeNull();
    expect(await read(endRecord())).toEqual({
      entries: [],
      comment: new Uint8Array(0),
      zip64: false,
      complete: true,
      layout: {
        directoryStart: 0,
        directoryEnd: 0,
        zip64Record: null,
        zip64Locator: null,
        endRecordStart: 0,
        endRecordEnd: 22,
      },
    });
  });

  it("finds an end record behind a 65,535-byte comment", async () => {
    const comment = new Uint8Array(65_535).fill(0x41);
    const cd = await read(buildZip(three, { comment }).bytes);
    expect(cd?.entries.map((e) => e.index)).toEqual([0, 1, 2]);
    expect(cd?.comment.length).toBe(65_535);
  });

  it("gives none when the last 65,557 bytes hold no end record", async () => {
    const zip = buildZip(three).bytes;
    expect(await read(concat(zip, new Uint8Array(65_536)))).toBeNull();
  });

  it("takes a signature in the archive comment for the end record (the one nearest the end wins)", async () => {
    const fake = concat(Uint8Array.of(0x50, 0x4b, 0x05, 0x06), new Uint8Array(18));
    const cd = await read(buildZip(three, { comment: fake }).bytes);
    // The fake record states an empty directory at offset 0, which is no directory header.
    expect(cd).toMatchObject({ entries: [], comment: new Uint8Array(0), zip64: false, complete: true });
  });

  it("follows a program stub in front of an archive whose offsets ignore it", async () => {
    const plain = buildZip(three);
    const stubbed = buildZip(three, { prefix: new Uint8Array(1000).fill(0x90) });
    const a = (await read(plain.bytes))!;
    const b = (await read(stubbed.bytes))!;
    expect(b.entries.map((e) => e.localOffset)).toEqual(a.entries.map((e) => e.localOffset + 1000));
    expect(b.entries.map((e) => e.localOffset)).toEqual(stubbed.localOffsets);
    expect(b.entries.map((e) => e.nameBytes)).toEqual(a.entries.map((e) => e.nameBytes));
  });

  it("shifts offsets back when the file lost bytes the offsets still count", async () => {
    // Offsets counted from a 500-byte stub that was later cut off.
    const counted = buildZip([{ name: "ghost", pointsAt: { offset: 10, compSize: 5 } }, ...three]);
    const shifted = counted.bytes.slice(0);
    const view = new DataView(shifted.buffer);
    const endAt = shifted.length - 22;
    view.setUint32(endAt + 16, counted.centralOffset + 500, true);
    const cd = (await read(shifted))!;
    expect(cd.entries[0]!.localOffset).toBe(10 - 500);
  });

  it.each([
    { title: "total 0 counts as the cap", total: 0, count: 3, complete: true },
    { title: "a total of 2 stops after two headers", total: 2, count: 2, complete: false },
  ])("end record $title", async ({ total, count, complete }) => {
    const cd = (await read(buildZip(three, { total }).bytes))!;
    expect(cd.entries.length).toBe(count);
    expect(cd.complete).toBe(complete);
  });

  it("a cap cuts the walk and marks the directory incomplete", async () => {
    const cd = (await read(buildZip(three).bytes, 2))!;
    expect(cd.entries.length).toBe(2);
    expect(cd.complete).toBe(false);
  });

  it("a damaged third header ends the walk with two entries and no error", async () => {
    const cd = (await read(buildZip(three, { damagedCentral: [2] }).bytes))!;
    expect(cd.entries.map((e) => e.index)).toEqual([0, 1]);
    expect(cd.complete).toBe(false);
  });

  it("a total of 0xFFFF without a ZIP64 locator gives no directory", async () => {
    expect(await read(buildZip(three, { total: 0xffff }).bytes)).toBeNull();
  });

  it("a directory that does not lie inside the file gives none", async () => {
    const zip = buildZip(three).bytes.slice(0);
    new DataView(zip.buffer).setUint32(zip.length - 22 + 12, 1_000_000, true);
    expect(await read(zip)).toBeNull();
  });

  it("reads a ZIP64 archive of 70,000 entries whose first header is 76 bytes long", async () => {
    const entries: BuildEntry[] = [];
    for (let i = 0; i < 70_000; i++) entries.push({ name: `dir/file-${String(i).padStart(17, "0")}.txt` });
    expect(entries[0]!.name.length).toBe(30);
    const built = buildZip(entries, { zip64End: true });
    const cd = (await read(built.bytes))!;
    expect(cd.zip64).toBe(true);
    expect(cd.complete).toBe(true);
    expect(cd.entries.length).toBe(70_000);
    expect(new TextDecoder().decode(cd.entries[0]!.nameBytes)).toBe(entries[0]!.name);
    expect(cd.entries.map((e) => e.localOffset)).toEqual(built.localOffsets);
  });
});

describe("readCentralDirectory: fields of a header", () => {
  it.each([
    { title: "compressed size alone", fields: ["compSize"] as const },
    { title: "all three", fields: ["size", "compSize", "offset"] as const },
    { title: "size and offset", fields: ["size", "offset"] as const },
  ])("takes ZIP64 values in their fixed order: $title", async ({ fields }) => {
    const built = buildZip([
      { name: "x", data: "0123456789" },
      { name: "big", data: "abc", zip64Fields: [...fields] },
    ]);
    const e = (await read(built.bytes))!.entries[1]!;
    expect([e.size, e.compSize, e.localOffset, e.zip64]).toEqual([3, 3, built.localOffsets[1], true]);
  });

  it("a ZIP64 field with ordinary header values still marks entry and directory", async () => {
    const cd = (await read(buildZip([{ name: "x", data: "1", emptyZip64Field: true }]).bytes))!;
    expect([cd.entries[0]!.zip64, cd.zip64]).toEqual([true, true]);
  });

  it.each([
    { title: "valid, CRC not matching", field: unicodePathField("유니코드.txt", 1, 0xdeadbeef), path: "유니코드.txt" },
    { title: "version 2", field: unicodePathField("유니코드.txt", 2), path: null },
    { title: "exactly 5 bytes", field: extraField(0x7075, Uint8Array.of(1, 0, 0, 0, 0)), path: null },
    { title: "not UTF-8", field: unicodePathField(Uint8Array.of(0xc7, 0xd1)), path: null },
    {
      title: "a bad one after a good one keeps the good one",
      field: concat(unicodePathField("first"), unicodePathField(Uint8Array.of(0xff))),
      path: "first",
    },
  ])("Unicode Path field: $title", async ({ field, path }) => {
    const cd = (await read(buildZip([{ name: Uint8Array.of(0xc7, 0xd1), centralExtra: field }]).bytes))!;
    expect(cd.entries[0]!.unicodePath).toBe(path);
  });

  it("keeps the stored bytes, flags, times and attributes", async () => {
    const cd = (await read(
      buildZip([
        {
          name: Uint8Array.of(0xc7, 0xd1),
          flags: 0x801,
          comment: "note",
          madeBy: 0x031e,
          externalAttr: 0x81a40000,
          data: "x",
        },
      ]).bytes,
    ))!;
    const e = cd.entries[0]!;
    expect([...e.nameBytes]).toEqual([0xc7, 0xd1]);
    expect(new TextDecoder().decode(e.comment)).toBe("note");
    expect([e.utf8, e.encrypted, e.madeBy, e.externalAttr, e.modTime, e.modDate, e.flags]).toEqual([
      true,
      true,
      0x031e,
      0x81a40000,
      0x6000,
      0x5821,
      0x0801,
    ]);
  });
});

describe("iterateExtraFields", () => {
  it.each([
    {
      title: "a field stating more than the block holds is cut",
      block: Uint8Array.of(1, 0, 10, 0, 7, 8),
      fields: [{ id: 1, data: [7, 8], start: 0, end: 6 }],
    },
    { title: "three bytes are no field", block: Uint8Array.of(1, 0, 0), fields: [] },
    {
      title: "fields in order, trailing bytes ignored",
      block: Uint8Array.of(0x55, 0x54, 1, 0, 9, 0x75, 0x70, 0, 0, 0xaa),
      fields: [
        { id: 0x5455, data: [9], start: 0, end: 5 },
        { id: 0x7075, data: [], start: 5, end: 9 },
      ],
    },
  ])("$title", ({ block, fields }) => {
    expect([...iterateExtraFields(block)].map((f) => ({ ...f, data: [...f.data] }))).toEqual(fields);
  });
});

describe("toListingEntries", () => {
  it("builds listing records from the raw directory", async () => {
    const cd = (await read(
      buildZip([
        { name: "link", madeBy: 0x031e, externalAttr: (0xa1ff << 16) >>> 0 },
        { name: "dos-link", madeBy: 0x0014, externalAttr: (0xa1ff << 16) >>> 0 },
        { name: "folder/", data: "" },
        { name: "win\\dir\\", data: "" },
        { name: "file.txt", data: "hello" },
      ]).bytes,
    ))!;
    const names = ["link", "dos-link", "folder/", "win\\dir\\", "file.txt"];
    const entries = toListingEntries(cd, names);
    expect(entries.map((e) => [e.rawPath, e.path, e.isDir, e.isSymlink])).toEqual([
      ["link", "link", false, true],
      ["dos-link", "dos-link", false, false],
      ["folder/", "folder/", true, false],
      ["win\\dir\\", "win/dir/", false, false],
      ["file.txt", "file.txt", false, false],
    ]);
    expect(entries[4]).toMatchObject({
      size: 5,
      packedSize: 5,
      method: "0",
      crc: "3610A686",
      modified: null,
      attributes: null,
      linkTarget: null,
    });
  });

  it("pads the CRC text to eight upper-case digits", () => {
    const cd = {
      entries: [
        { index: 0, crc: 0x1a2b, method: 8, madeBy: 20, externalAttr: 0, size: 1, compSize: 1, encrypted: false },
      ],
      comment: new Uint8Array(0),
      zip64: false,
      complete: true,
    } as unknown as CentralDirectory;
    expect(toListingEntries(cd, ["x"])[0]).toMatchObject({ crc: "00001A2B", method: "8" });
  });
});

describe("findOverlaps", () => {
  // Spans are local offset .. + 30 + name length + compressed size.
  const span = (name: string, start: number, end: number): BuildEntry => ({
    name,
    pointsAt: { offset: start, compSize: end - start - 30 - name.length },
  });
  it.each([
    {
      title: "A ⊃ B ⊃ C names B, A, C",
      spans: [span("A", 0, 100), span("B", 10, 50), span("C", 20, 30)],
      overlaps: ["B", "A", "C"],
    },
    { title: "touching spans do not overlap", spans: [span("A", 0, 100), span("B", 100, 150)], overlaps: [] },
    { title: "equal offsets overlap", spans: [span("A", 40, 100), span("B", 40, 100)], overlaps: ["B", "A"] },
    {
      title: "directory order does not matter",
      spans: [span("late", 500, 600), span("early", 0, 520)],
      overlaps: ["late", "early"],
    },
    {
      title: "one name overlapping twice is listed once",
      spans: [span("same", 0, 100), span("same", 50, 150)],
      overlaps: ["same"],
    },
    {
      title: "a span before position 0 names no empty entry",
      spans: [span("neg", -50, 40), span("next", 60, 90)],
      overlaps: [],
    },
  ])("$title", async ({ spans, overlaps }) => {
    const cd = (await read(buildZip(spans).bytes))!;
    if (spans.some((s) => s.pointsAt!.offset < 0)) {
      // Negative offsets only arise from a negative shift; place them directly.
      cd.entries.forEach((e, i) => ((e as { localOffset: number }).localOffset = spans[i]!.pointsAt!.offset));
    }
    const names = spans.map((s) => s.name as string);
    expect(findOverlaps(cd, names)).toEqual(overlaps);
  });

  it("an ordinary archive made by zip has no overlaps", async () => {
    const dir = join(tmp.path, "plain");
    mkdirSync(dir);
    for (let i = 0; i < 20; i++) writeFileSync(join(dir, `f${i}.txt`), "x".repeat(i * 100));
    await run("zip", ["-qr", tmp.file("plain.zip"), "plain"], undefined, tmp.path);
    const bytes = new Uint8Array(readFileSync(tmp.file("plain.zip")));
    const cd = (await read(bytes))!;
    expect(findOverlaps(cd, decodeNames(cd).names)).toEqual([]);
  });
});

describe("readCentralDirectory agrees with python's zipfile", () => {
  it.each([
    { title: "zip with CP949 names on disk", codec: "cp949", tool: "zip" as const },
    {
      title: "python's zipfile, deflated, with data descriptors and ZIP64 local fields",
      codec: "shift_jis",
      tool: "python" as const,
    },
  ])("$title", async ({ codec, tool }) => {
    const texts = codec === "cp949" ? ["사진/바다.png", "일정표.txt"] : ["京都/予定表.txt", "写真.png"];
    let path: string;
    if (tool === "zip") {
      const root = join(tmp.path, `zip-${codec}`);
      mkdirSync(root);
      for (const t of texts) {
        const parts = t.split("/");
        const segs = await Promise.all(parts.map(async (p) => Buffer.from(await encodeLegacy(p, codec))));
        if (segs.length > 1) mkdirSync(Buffer.concat([Buffer.from(root + "/"), segs[0]!]), { recursive: true });
        writeFileSync(
          Buffer.concat([Buffer.from(root + "/"), ...segs.flatMap((s, i) => (i ? [Buffer.from("/"), s] : [s]))]),
          `data of ${t}`,
        );
      }
      path = join(tmp.path, `${codec}.zip`);
      await run("zip", ["-qr", path, "."], undefined, root);
    } else {
      path = tmp.file(`${codec}.zip`);
      await pythonZip(path, {
        entries: await Promise.all(
          texts.map(async (t) => ({
            name: await encodeLegacy(t, codec),
            data: `data of ${t}`.repeat(50),
            deflate: true,
          })),
        ),
        stream: true,
        zip64: true,
      });
    }
    const bytes = new Uint8Array(readFileSync(path));
    const cd = (await read(bytes))!;
    const py = await pythonRead(path, codec);
    expect(decodeNames(cd).names).toEqual(py.names);
    expect(cd.entries.map((e) => [e.crc, e.compSize, e.size])).toEqual(
      py.entries.map((e) => [e.crc, e.compress_size, e.file_size]),
    );
    expect(cd.complete).toBe(true);
  });
});
