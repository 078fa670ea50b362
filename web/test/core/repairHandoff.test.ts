import { afterAll, describe, expect, it } from "vitest";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { bytesRangeReader, readCentralDirectory } from "../../src/core/centralDirectory";
import {
  encodingLabel,
  fileRangeReader,
  packParts,
  partsToBlob,
  windowedRangeReader,
  prepareEngineInputFrom,
  type PreparedOpen,
} from "../../src/core/repairHandoff";
import { commitOpenState, pageState } from "../../src/page/state";
import { badLocalHeaderError } from "../../src/core/rewriter";
import { buildZip, type BuildEntry } from "../helpers/zipBuilder";
import { encodeLegacy, judge, pythonRead, pythonZip, run, tempDir, type PySpec } from "../helpers/zipTools";

const tmp = tempDir();
afterAll(() => tmp.remove());

const fileOf = (bytes: Uint8Array, name = "archive.zip") => new File([bytes], name);
const bytesOfFile = async (f: Blob) => new Uint8Array(await f.arrayBuffer());
const prepareForOpen = async (f: File) => (await prepareEngineInputFrom(f, fileRangeReader(f))).complete();

describe("prepareForOpen: files that go to the engine unchanged", () => {
  const sevenZip = async () => {
    writeFileSync(tmp.file("note.txt"), "hello");
    await run("7z", ["a", "-bd", tmp.file("a.7z"), tmp.file("note.txt")]);
    return new Uint8Array(readFileSync(tmp.file("a.7z")));
  };
  const stubbed = buildZip([{ name: Uint8Array.of(0xc7, 0xd1), data: "x" }], {
    prefix: new Uint8Array(64).fill(0x4d),
  }).bytes;
  it.each([
    { title: "a 7z archive", bytes: sevenZip },
    { title: "a text file", bytes: () => new TextEncoder().encode("just some text\n") },
    { title: "a one-byte file", bytes: () => Uint8Array.of(0x50) },
    { title: "a self-extractor (stub in front of a ZIP)", bytes: () => stubbed },
    { title: "PK without an end record", bytes: () => Uint8Array.of(0x50, 0x4b, 3, 4, ...new Array(100).fill(0)) },
  ])("$title: both states null", async ({ bytes }) => {
    const file = fileOf(await bytes());
    const prepared = await prepareForOpen(file);
    expect(prepared).toEqual({ file, zipDirectoryState: null, repairState: null });
    expect(prepared.file).toBe(file);
  });

  it("a ZIP with flagged UTF-8 names keeps its directory state and is not repaired", async () => {
    const file = fileOf(
      await pythonZip(tmp.file("utf8.zip"), {
        entries: [{ name: new TextEncoder().encode("제주/노트.txt"), utf8: true, data: "x" }],
      }),
    );
    const prepared = await prepareForOpen(file);
    expect(prepared.file).toBe(file);
    expect(prepared.repairState).toBeNull();
    expect(prepared.zipDirectoryState?.names).toEqual(["제주/노트.txt"]);
  });

  it("a ZIP64 archive with legacy names decodes them under the guess but is not repaired", async () => {
    const bytes = buildZip([{ name: Uint8Array.of(0xc7, 0xd1, 0xb1, 0xb9), data: "x" }], { zip64End: true }).bytes;
    const file = fileOf(bytes);
    const prepared = await prepareForOpen(file);
    expect(prepared.file).toBe(file);
    expect(prepared.repairState).toBeNull();
    expect(prepared.zipDirectoryState?.names).toEqual(["한국"]);
  });

  it("legacy names without a guess stay windows-1252 text and are not repaired", async () => {
    const file = fileOf(buildZip([{ name: Uint8Array.of(0x6e, 0xc0, 0x2e, 0x74), data: "x" }]).bytes);
    const prepared = await prepareForOpen(file);
    expect(prepared.file).toBe(file);
    expect(prepared.zipDirectoryState?.names).toEqual(["nÀ.t"]);
    expect(prepared.repairState).toBeNull();
  });

  it("an incompletely read directory is never repaired (the copy would lose entries)", async () => {
    const entries: BuildEntry[] = ["c7d1", "b1b9", "b0a1"].map((h) => ({
      name: Uint8Array.from(Buffer.from(h, "hex")),
      data: h,
    }));
    const file = fileOf(buildZip(entries, { damagedCentral: [2] }).bytes);
    const prepared = await prepareForOpen(file);
    expect(prepared.file).toBe(file);
    expect(prepared.repairState).toBeNull();
    expect(prepared.zipDirectoryState?.cd.entries.length).toBe(2);
  });

  it("legacy names and a damaged local header fail the open with that entry's text", async () => {
    const entries: BuildEntry[] = ["c7d1", "b1b9"].map((h) => ({
      name: Uint8Array.from(Buffer.from(h, "hex")),
      data: h,
    }));
    await expect(prepareForOpen(fileOf(buildZip(entries, { damagedLocal: [1] }).bytes))).rejects.toThrow(
      badLocalHeaderError(1),
    );
  });
});

describe("prepareForOpen: overlapping data is not amplified", () => {
  it("leaves entries sharing one block out of the copy handed to the engine", async () => {
    const block = new Uint8Array(100_000).fill(0x61);
    const entries: BuildEntry[] = [{ name: Uint8Array.of(0xc7, 0xd1, 0x30), data: block }];
    for (let i = 1; i < 1000; i++) {
      entries.push({
        name: Uint8Array.of(0xc7, 0xd1, 0x30 + (i % 10)),
        pointsAt: { offset: 0, compSize: block.length },
      });
    }
    entries.push({ name: Uint8Array.of(0xb1, 0xb9, 0x2e, 0x74), data: "innocent" });
    const source = buildZip(entries).bytes;
    const prepared = await prepareForOpen(fileOf(source));
    expect(prepared.repairState?.encoding).toBe("euc-kr");
    expect(prepared.file.size).toBeLessThan(200);
    const out = await bytesOfFile(prepared.file);
    const cd = (await readCentralDirectory(bytesRangeReader(out), out.length))!;
    expect(cd.entries.map((e) => new TextDecoder().decode(e.nameBytes))).toEqual(["국.t"]);
    expect(prepared.zipDirectoryState?.cd.entries.length).toBe(1001);
  });
});

describe("fileRangeReader and partsToBlob", () => {
  const file = new File([Uint8Array.from({ length: 10 }, (_, i) => i)], "ten.bin");
  it.each([
    { title: "inside", offset: 2, length: 3, bytes: [2, 3, 4] },
    { title: "cut at the end", offset: 8, length: 5, bytes: [8, 9] },
    { title: "at the end", offset: 10, length: 4, bytes: [] },
    { title: "negative offset (a slice would count from the end)", offset: -4, length: 4, bytes: [] },
    { title: "zero length", offset: 0, length: 0, bytes: [] },
  ])("reads $title", async ({ offset, length, bytes }) => {
    expect([...(await fileRangeReader(file)(offset, length))]).toEqual(bytes);
  });

  it("a windowed reader answers every read as the file would", async () => {
    const big = new File([Uint8Array.from({ length: 5000 }, (_, i) => (i * 7) & 0xff)], "big.bin");
    const plain = fileRangeReader(big);
    const windowed = windowedRangeReader(plain, 256);
    const reads: Array<[number, number]> = [
      [0, 30],
      [10, 4],
      [200, 100],
      [100, 30],
      [4990, 30],
      [4999, 1],
      [5000, 4],
      [-10, 30],
      [300, 256],
      [0, 0],
      [250, 30],
    ];
    for (const [offset, length] of reads) {
      expect(await windowed(offset, length), `${offset}+${length}`).toEqual(await plain(offset, length));
    }
  });

  it("packs all but the longest stretches into blocks, leaving the joined bytes unchanged", async () => {
    const source = new File([Uint8Array.from({ length: 3 * 1024 * 1024 }, (_, i) => (i * 31) & 0xff)], "src.bin");
    const large = { offset: 100, length: 2 * 1024 * 1024 };
    const parts = [
      Uint8Array.of(1, 2, 3),
      { offset: 0, length: 10 },
      Uint8Array.of(4),
      { offset: 5000, length: 300 },
      large,
      Uint8Array.of(5),
      { offset: source.size - 5, length: 20 },
      { offset: -7, length: 5 },
      Uint8Array.of(6, 7),
    ];
    const read = fileRangeReader(source);
    expect(await packParts(read, parts, 5)).toEqual(parts);
    const packed = await packParts(read, parts, 1);
    expect(packed.length).toBe(3);
    expect(packed[1]).toEqual(large);
    // Compared as buffers: a deep equality over 3 MiB of elements blocks the test worker for seconds.
    const joined = Buffer.from(await bytesOfFile(partsToBlob(source, packed)));
    expect(joined.equals(Buffer.from(await bytesOfFile(partsToBlob(source, parts))))).toBe(true);
  });

  it("joins blocks and file stretches, cutting stretches at the file's end and dropping negative ones", async () => {
    const blob = partsToBlob(file, [
      Uint8Array.of(0xaa),
      { offset: 1, length: 2 },
      { offset: -3, length: 2 },
      { offset: 8, length: 9 },
      Uint8Array.of(0xbb),
    ]);
    expect(blob.type).toBe("application/zip");
    expect([...(await bytesOfFile(blob))]).toEqual([0xaa, 1, 2, 8, 9, 0xbb]);
  });
});

describe("open state", () => {
  it("is the page's only once committed, and a new open can clear it at once", async () => {
    const source = fileOf(buildZip([{ name: Uint8Array.of(0xc7, 0xd1), data: "x" }]).bytes, "old.zip");
    const prepared: PreparedOpen = await prepareForOpen(source);
    expect(pageState.repairState).toBeNull();
    commitOpenState(prepared);
    expect(pageState.repairState?.source).toBe(source);
    expect(pageState.zipDirectoryState).toBe(prepared.zipDirectoryState);
    commitOpenState(null);
    expect([pageState.repairState, pageState.zipDirectoryState]).toEqual([null, null]);
  });

  it.each([
    ["euc-kr", "CP949 (Korean)"],
    ["shift_jis", "Shift-JIS (Japanese)"],
    ["gbk", "GBK (Chinese)"],
    ["big5", "Big5 (Chinese)"],
    ["ibm866", "CP866 (Russian)"],
    ["windows-1251", "CP1251 (Russian)"],
    ["utf-8", "UTF-8"],
    ["x-unknown", "x-unknown"],
    ["__proto__", "__proto__"],
  ])("labels %s as %s", (encoding, label) => {
    expect(encodingLabel(encoding)).toBe(label);
  });
});

// Archives made by real tools, repaired, and judged by real readers.
interface RepairCase {
  title: string;
  codec: string;
  names: string[];
  encoding: string;
  tool: "python" | "python-stream" | "python-stream-zip64" | "zip";
}

const repairCases: RepairCase[] = [
  {
    title: "Korean (CP949)",
    codec: "cp949",
    names: ["제주여행/사진/바다.png", "제주여행/일정표.txt", "제주여행/영수증 모음.txt"],
    encoding: "euc-kr",
    tool: "python",
  },
  {
    title: "Japanese (Shift_JIS, trail byte 0x5C)",
    codec: "shift_jis",
    names: ["京都旅行/写真/海.png", "京都旅行/予定表.txt", "能力表.doc"],
    encoding: "shift_jis",
    tool: "python",
  },
  {
    title: "Simplified Chinese (GBK)",
    codec: "gbk",
    names: ["上海/生产计划.txt", "时间说明文档.doc"],
    encoding: "gbk",
    tool: "python-stream",
  },
  {
    title: "Traditional Chinese (Big5)",
    codec: "big5",
    names: ["報告/資料.doc", "台灣/照片.jpg"],
    encoding: "big5",
    tool: "python",
  },
  {
    title: "Russian (CP866)",
    codec: "cp866",
    names: ["Привет.txt", "Документы/отчёт.doc"],
    encoding: "ibm866",
    tool: "python-stream-zip64",
  },
  {
    title: "Russian (windows-1251)",
    codec: "cp1251",
    names: ["Привет.txt", "Документы/отчёт.doc"],
    encoding: "windows-1251",
    tool: "python",
  },
  {
    title: "Korean names on disk, zipped by zip",
    codec: "cp949",
    names: ["사진/", "사진/바다.png", "일정표.txt"],
    encoding: "euc-kr",
    tool: "zip",
  },
  {
    title: "Japanese names on disk, zipped by zip",
    codec: "shift_jis",
    names: ["予定表.txt", "表/"],
    encoding: "shift_jis",
    tool: "zip",
  },
];

async function makeSource(c: RepairCase, path: string): Promise<void> {
  const content = (name: string, i: number) => `${name}\n`.repeat(40 + i * 13);
  if (c.tool === "zip") {
    const root = join(tmp.path, `tree-${c.codec}-${c.names.length}`);
    mkdirSync(root);
    for (const [i, name] of c.names.entries()) {
      const segments = await Promise.all(
        name
          .split("/")
          .filter(Boolean)
          .map(async (s) => Buffer.from(await encodeLegacy(s, c.codec))),
      );
      const full = Buffer.concat([
        Buffer.from(`${root}/`),
        ...segments.flatMap((s, k) => (k ? [Buffer.from("/"), s] : [s])),
      ]);
      if (name.endsWith("/")) mkdirSync(full, { recursive: true });
      else writeFileSync(full, content(name, i));
    }
    await run("zip", ["-qr", path, "."], undefined, root);
    return;
  }
  const spec: PySpec = {
    entries: await Promise.all(
      c.names.map(async (name, i) => ({
        name: await encodeLegacy(name, c.codec),
        data: content(name, i),
        deflate: i % 2 === 0,
      })),
    ),
    stream: c.tool !== "python",
    zip64: c.tool === "python-stream-zip64",
    comment: await encodeLegacy("아카이브 설명", "cp949"),
  };
  await pythonZip(path, spec);
}

describe("repaired copies of archives made by real tools", () => {
  it.each(repairCases)("$title made by $tool", async (c) => {
    const sourcePath = tmp.file(`${c.title.replace(/\W+/g, "-")}.zip`);
    await makeSource(c, sourcePath);
    const source = new File([readFileSync(sourcePath)], "source.zip");
    const prepared = await prepareForOpen(source);
    expect(prepared.repairState?.encoding).toBe(c.encoding);
    expect(prepared.repairState?.source).toBe(source);
    expect(prepared.repairState?.cd).toBe(prepared.zipDirectoryState?.cd);
    expect(prepared.file).toMatchObject({ name: "source.zip", type: "application/zip" });

    const repairedPath = tmp.file(`${c.title.replace(/\W+/g, "-")}-fixed.zip`);
    writeFileSync(repairedPath, await bytesOfFile(prepared.file));
    const verdict = await judge(repairedPath);
    expect(verdict.unzip.status, verdict.unzip.stdout + verdict.unzip.stderr).toBe(0);
    expect(verdict["7z"].status, verdict["7z"].stdout).toBe(0);
    expect(verdict["7z"].stdout).toContain("Everything is Ok");
    expect(verdict.bsdtar.status, verdict.bsdtar.stderr).toBe(0);
    expect(verdict.python.testzip).toBeNull();

    // The same names python reads from the source under the code page, every one flagged.
    const original = await pythonRead(sourcePath, c.codec);
    const names = c.tool === "zip" ? original.names.map((n) => n.replace(/^\.\//, "")) : original.names;
    expect(verdict.python.names).toEqual(names);
    expect(new Set(names)).toEqual(new Set(c.names));
    expect(verdict.bsdtar.stdout.trim().split("\n")).toEqual(names);
    expect(verdict.python.entries.every((e) => e.flag_utf8)).toBe(true);
    expect(names.every((n) => !n.includes("\\"))).toBe(true);
    // Stored data, CRC-32 and sizes byte-identical to the source.
    const strip = (e: (typeof original.entries)[number]) => [e.crc, e.compress_size, e.file_size, e.stored_sha256];
    expect(verdict.python.entries.map(strip)).toEqual(original.entries.map(strip));
  });
});

describe("the demo archives", () => {
  const demoDir = tmp.file("demos");
  const demo = async (name: string) => {
    if (!existsSync(join(demoDir, name))) {
      const r = await run("python3", [
        fileURLToPath(new URL("../../scripts/make-static-files.py", import.meta.url)),
        demoDir,
        "--demos-only",
      ]);
      if (r.status !== 0) throw new Error(r.stderr);
    }
    return new File([readFileSync(join(demoDir, name))], name, { type: "application/zip" });
  };

  it("sample.zip has flagged names: directory state only", async () => {
    const file = await demo("sample.zip");
    const prepared = await prepareForOpen(file);
    expect(prepared.file).toBe(file);
    expect(prepared.repairState).toBeNull();
    expect(prepared.zipDirectoryState?.names).toContain("../../Windows/System32/evil.dll");
  });

  it.each([
    {
      name: "sample-names-ko.zip",
      encoding: "euc-kr",
      label: "CP949 (Korean)",
      names: ["제주여행/사진/바다.png", "제주여행/일정표.txt", "제주여행/영수증 모음.txt"],
    },
    {
      name: "sample-names-ja.zip",
      encoding: "shift_jis",
      label: "Shift-JIS (Japanese)",
      names: ["京都旅行/写真/海.png", "京都旅行/予定表.txt"],
    },
  ])("$name is repaired as $encoding", async ({ name, encoding, label, names }) => {
    const prepared = await prepareForOpen(await demo(name));
    expect(prepared.repairState?.encoding).toBe(encoding);
    expect(encodingLabel(encoding)).toBe(label);
    const copyPath = tmp.file(`fixed-${name}`);
    writeFileSync(copyPath, await bytesOfFile(prepared.file));
    const verdict = await judge(copyPath);
    expect([verdict.unzip.status, verdict.bsdtar.status, verdict["7z"].status, verdict.python.testzip]).toEqual([
      0,
      0,
      0,
      null,
    ]);
    expect(verdict.python.names).toEqual(names);
  });
});
