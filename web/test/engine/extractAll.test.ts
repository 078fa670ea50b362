// Extraction at scale with the real engine under Node: the archive read from disk a slice at a
// time, every entry streamed in one walk, written through the page's own writer into a folder
// on disk, and compared byte for byte with what bsdtar -xf makes of the same archive.
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { createHash, randomBytes } from "node:crypto";
import {
  closeSync,
  ftruncateSync,
  mkdirSync,
  mkdtempSync,
  openSync,
  readdirSync,
  readFileSync,
  rmSync,
  statSync,
  truncateSync,
  writeFileSync,
  writeSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { writeEntries, type ExtractableItem } from "../../src/actions/writeEntries";
import type { ArchiveSession } from "../../src/engine/session";
import { rangeExtraction } from "../../src/engine/rangeReader";
import { diskFolder } from "../helpers/diskFolder";
import { diskArchive, nodeEngine } from "./node-engine";

let work: string;
const engine = nodeEngine();
// The tools run without blocking this thread (the test runner talks to it meanwhile).
const run = (cmd: string, args: string[], cwd: string) => promisify(execFile)(cmd, args, { cwd, maxBuffer: 1 << 26 });

/** Every file under a folder as relative path → SHA-256 (folders leave no trace of their own). */
function treeHashes(root: string): Map<string, string> {
  const out = new Map<string, string>();
  const walk = (dir: string) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else out.set(relative(root, path), createHash("sha256").update(readFileSync(path)).digest("hex"));
    }
  };
  walk(root);
  return out;
}

async function openOnDisk(path: string): Promise<ArchiveSession> {
  return engine.open(diskArchive(path, statSync(path).size));
}

async function itemsOf(session: ArchiveSession): Promise<ExtractableItem[]> {
  return (await session.getFilesArray()).map((ref) => ({
    entry: { path: ref.path + ref.file.name },
    blocked: false,
    file: ref.file,
  }));
}

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), "veskar-extract-"));
  // A tree of many small files over nested folders, a few empty ones, one that spans many batches.
  const tree = join(work, "tree");
  for (let i = 0; i < 1500; i++) {
    const dir = join(tree, `dir${i % 13}`, `sub${i % 5}`);
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, `file-${i}.txt`), i % 97 === 0 ? "" : randomBytes(i % 700).toString("base64"));
  }
  writeFileSync(join(tree, "large.bin"), randomBytes(9 * 1024 * 1024 + 17));
  const top = readdirSync(tree);
  await Promise.all([
    run("zip", ["-qr", join(work, "many.zip"), ...top], tree),
    run("tar", ["czf", join(work, "many.tar.gz"), ...top], tree),
    run("7z", ["a", "-bd", "-ms=on", "-mx=1", join(work, "many.7z"), ...top], tree),
  ]);
  // What bsdtar -xf makes of each: the expected trees.
  for (const name of ["many.zip", "many.tar.gz", "many.7z"]) {
    mkdirSync(join(work, `bsdtar-${name}`));
    await run("bsdtar", ["-xf", join(work, name), "-C", join(work, `bsdtar-${name}`)], work);
  }
  // A tar.gz for extraction in parts: files of many sizes (several spanning the inflate resume
  // points, every MiB), a name longer than a ustar header holds, a pax global header, and the
  // tar split into two gzip members at an odd offset.
  const ranged = join(work, "ranged");
  mkdirSync(join(ranged, "d", "deep"), { recursive: true });
  for (let i = 0; i < 160; i++) {
    const size = i % 9 === 0 ? 1_500_000 + i * 977 : (i * 7919) % 200_000;
    writeFileSync(join(ranged, "d", i % 3 ? "deep" : "", `f${i}.txt`), randomBytes(size).toString("base64"));
  }
  writeFileSync(join(ranged, "d", `${"long-name-".repeat(14)}end.txt`), "a long name\n");
  await run(
    "tar",
    ["--format=pax", "--pax-option=comment=made-for-parts", "-cf", join(work, "ranged.tar"), "d"],
    ranged,
  );
  await run(
    "bash",
    [
      "-c",
      "head -c 9876543 ranged.tar | gzip -6 > ranged.tar.gz && tail -c +9876544 ranged.tar | gzip -1 >> ranged.tar.gz",
    ],
    work,
  );
  rmSync(join(work, "ranged.tar"));
  mkdirSync(join(work, "bsdtar-ranged.tar.gz"));
  await run("bsdtar", ["-xf", join(work, "ranged.tar.gz"), "-C", join(work, "bsdtar-ranged.tar.gz")], work);
  // An entry past 4 GiB, kept small as a sparse file: zeros with "MARK" 12,345 bytes past 4 GiB.
  const big = join(work, "big");
  mkdirSync(big);
  const fd = openSync(join(big, "over4g.bin"), "w");
  ftruncateSync(fd, bigSize);
  writeSync(fd, "MARK", bigMark);
  closeSync(fd);
  await run("tar", ["--sparse", "--format=pax", "-cf", join(work, "over4g-sparse.tar"), "over4g.bin"], big);
  rmSync(big, { recursive: true, force: true });
}, 300_000);
afterAll(() => rmSync(work, { recursive: true, force: true }));

const bigSize = 4 * 1024 ** 3 + 64 * 1024 ** 2;
const bigMark = 4 * 1024 ** 3 + 12345;

describe("extract-all", () => {
  it.each(["many.zip", "many.tar.gz", "many.7z"])(
    "%s: every entry in one walk, byte-identical to bsdtar -xf",
    async (name) => {
      const archive = join(work, name);
      const expectedDir = join(work, `bsdtar-${name}`);
      const session = await openOnDisk(archive);
      try {
        const items = await itemsOf(session);
        const ours = join(work, `ours-${name}`);
        const result = await writeEntries(diskFolder(ours), items, session, () => undefined);
        expect(result).toMatchObject({ written: items.length, cancelled: false, failedCount: 0, stopped: null });
        const expected = treeHashes(expectedDir);
        expect(expected.size).toBeGreaterThan(1500);
        expect(treeHashes(ours)).toEqual(expected);
      } finally {
        await session.close();
      }
    },
    120_000,
  );

  it.each([
    // Cancelled while the large file is being written (it spans many batches).
    { how: "in one walk", name: "many.tar.gz", out: "cancelled", cancelAt: 2 * 1024 * 1024, split: {}, walks: 1 },
    {
      how: "in three parts at once",
      name: "ranged.tar.gz",
      out: "cancelled-ranged",
      cancelAt: 6 * 1024 * 1024,
      split: { minBytes: 0, parts: 3 },
      walks: 3,
    },
  ])(
    "$name cancelled $how: every walk stops, only whole files stay",
    async ({ name, out, cancelAt, split, walks }) => {
      const saved = { ...rangeExtraction };
      Object.assign(rangeExtraction, split);
      const { session, parts } = await openCounted(join(work, name));
      try {
        const items = await itemsOf(session);
        const ours = join(work, out);
        const cancel = new AbortController();
        const result = await writeEntries(
          diskFolder(ours),
          items,
          session,
          (state) => {
            if (state.bytes > cancelAt) cancel.abort();
          },
          cancel.signal,
        );
        expect(parts).toEqual([walks]);
        expect(result.cancelled).toBe(true);
        const expected = treeHashes(join(work, `bsdtar-${name}`));
        const got = treeHashes(ours);
        expect(got.size).toBe(result.written);
        expect(got.size).toBeLessThan(expected.size);
        for (const [path, hash] of got) expect(hash, path).toBe(expected.get(path));
        // The walks ended in the workers too: the session answers at once.
        expect(await session.hasEncryptedData()).toBeNull();
      } finally {
        Object.assign(rangeExtraction, saved);
        await session.close();
      }
    },
    600_000,
  );
});

/** The session, with a count of the walks each of its extractions was split into. */
async function openCounted(path: string): Promise<{ session: ArchiveSession; parts: number[] }> {
  const session = await openOnDisk(path);
  const parts: number[] = [];
  const split = session.streamParts.bind(session);
  session.streamParts = (positions) => {
    const readers = split(positions);
    parts.push(readers?.length ?? 1);
    return readers;
  };
  return { session, parts };
}

describe("extract-all of a tar.gz in parts at once", () => {
  const saved = { ...rangeExtraction };
  beforeAll(() => Object.assign(rangeExtraction, { minBytes: 0, parts: 3 }));
  afterAll(() => Object.assign(rangeExtraction, saved));

  it("every entry, from resume points in three workers, byte-identical to bsdtar -xf", async () => {
    const { session, parts } = await openCounted(join(work, "ranged.tar.gz"));
    try {
      const items = await itemsOf(session);
      const ours = join(work, "ours-ranged");
      const result = await writeEntries(diskFolder(ours), items, session, () => undefined);
      expect(parts).toEqual([3]);
      expect(result).toMatchObject({ written: items.length, cancelled: false, failedCount: 0, stopped: null });
      const expected = treeHashes(join(work, "bsdtar-ranged.tar.gz"));
      expect(expected.size).toBe(161);
      expect(treeHashes(ours)).toEqual(expected);
    } finally {
      await session.close();
    }
  }, 120_000);

  it.each([
    ["corrupted after a resume point", (path: string) => corrupt(path, 0.6)],
    ["cut short", (path: string) => truncateSync(path, Math.floor(statSync(path).size * 0.7))],
  ])(
    "a stream %s after the listing: a clear error, and only whole files are claimed",
    async (_, damage) => {
      const copy = join(work, `damaged-${randomBytes(4).toString("hex")}.tar.gz`);
      writeFileSync(copy, readFileSync(join(work, "ranged.tar.gz")));
      const { session, parts } = await openCounted(copy);
      try {
        const items = await itemsOf(session);
        damage(copy);
        const ours = join(work, `ours-${randomBytes(4).toString("hex")}`);
        let outcome: { written: number } | Error;
        try {
          outcome = await writeEntries(diskFolder(ours), items, session, () => undefined);
        } catch (error) {
          outcome = error as Error;
        }
        expect(parts).toEqual([3]);
        const expected = treeHashes(join(work, "bsdtar-ranged.tar.gz"));
        const got = treeHashes(ours);
        if (outcome instanceof Error) expect(outcome.message).toMatch(/could not be read|gzip/);
        else expect(got.size).toBe(outcome.written);
        expect(got.size).toBeLessThan(expected.size);
        // gzip's CRCs are not checked (libarchive does not check them either): a change that still
        // inflates gives what bsdtar -xf gives. Anything else written is whole and true.
        const theirs = join(work, `theirs-${randomBytes(4).toString("hex")}`);
        mkdirSync(theirs);
        await run("bsdtar", ["-xf", copy, "-C", theirs], work).catch(() => undefined);
        const bsdtarDamaged = treeHashes(theirs);
        for (const [path, hash] of got) expect([expected.get(path), bsdtarDamaged.get(path)], path).toContain(hash);
        // Each entry that could not be read says why.
        const errors: string[] = [];
        const readers = session.streamParts(items.map((item) => item.file.index)) ?? [];
        for (const reader of readers) {
          try {
            for (let batch = await reader.next(); batch; batch = await reader.next())
              for (const piece of batch.entries) if (piece.error !== null) errors.push(piece.error);
          } catch (error) {
            errors.push((error as Error).message);
          }
        }
        expect(errors.length).toBeGreaterThan(0);
        for (const error of errors) expect(error).toMatch(/gzip|could not be read|truncated|ended|damaged/i);
      } finally {
        await session.close();
      }
    },
    120_000,
  );
});

/** Overwrites 4 KiB from `share` of the file on (the size stays the same). */
function corrupt(path: string, share: number): void {
  const bytes = readFileSync(path);
  bytes.fill(0xff, Math.floor(bytes.length * share), Math.floor(bytes.length * share) + 4096);
  writeFileSync(path, bytes);
}

describe("entries past 4 GiB and failing sources", () => {
  it("an entry over 4 GiB (sparse, made at test time) streams with the right size and hash", async () => {
    const session = await openOnDisk(join(work, "over4g-sparse.tar"));
    try {
      const [ref] = await session.getFilesArray();
      const size = bigSize;
      expect(ref.file.size).toBe(size);
      // SHA-256 of 4 GiB + 64 MiB of zeros with "MARK" 12,345 bytes past 4 GiB (computed once with python3's hashlib).
      const expected = "7ddc62ed59324d944ec651f506e148c2422accb2ac31ed8ad8d2b02ff7bbe2aa";
      const got = createHash("sha256");
      let bytes = 0;
      const stream = session.streamEntries([ref.file.index]);
      for (let batch = await stream.next(); batch; batch = await stream.next()) {
        for (const piece of batch.entries) {
          expect(piece.error).toBeNull();
          got.update(batch.data.subarray(piece.start, piece.end));
          bytes += piece.end - piece.start;
        }
      }
      expect(bytes).toBe(size);
      expect(got.digest("hex")).toBe(expected);
      // Held whole in the page it would not fit: a single extract says where to go instead.
      await expect(ref.file.extract()).rejects.toThrow(/extract it to a folder/);
    } finally {
      await session.close();
    }
  }, 600_000);

  it("a source that goes away: what could not be read is named as failed, and only whole files stay", async () => {
    const copy = join(work, "vanishing.tar.gz");
    writeFileSync(copy, readFileSync(join(work, "many.tar.gz")));
    const session = await openOnDisk(copy);
    try {
      const items = await itemsOf(session);
      truncateSync(copy, 1000);
      const result = await writeEntries(diskFolder(join(work, "vanished")), items, session, () => undefined);
      expect(result.failedCount).toBeGreaterThan(0);
      expect(result.written + result.failedCount).toBe(items.length);
      expect(new Set(result.failed.map((failure) => failure.reason))).toEqual(new Set(["other"]));
      const expected = treeHashes(join(work, "bsdtar-many.tar.gz"));
      for (const [path, hash] of treeHashes(join(work, "vanished"))) expect(hash, path).toBe(expected.get(path));
    } finally {
      await session.close();
    }
  }, 600_000);
});
