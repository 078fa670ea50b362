// The helper workers of an extraction in parts start while a large gzip stream is listed, from the
// engine the session's worker compiled, so the extraction itself starts none; they end when the
// listing shows parts will not be used, or when the extraction is over.
import { execFile } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, renameSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { writeEntries } from "../../src/actions/writeEntries";
import { rangeExtraction } from "../../src/engine/rangeReader";
import type { EngineWorker } from "../../src/engine/workerStart";
import { diskFolder } from "../helpers/diskFolder";
import { diskArchive, nodeEngine, threadStarter } from "./node-engine";

const run = (cmd: string, args: string[], cwd: string) => promisify(execFile)(cmd, args, { cwd });
const MiB = 1024 * 1024;

/** Threads started and ended, and how many were started from a module compiled already. */
const counts = { started: 0, ended: 0, fromModule: 0 };
const threads = threadStarter();
const engine = nodeEngine((): EngineWorker => {
  const thread = threads();
  counts.started++;
  return {
    ...thread,
    endpoint: {
      ...thread.endpoint,
      postMessage(message: unknown, transfer?: Transferable[]) {
        const args = (message as { argumentList?: { value?: unknown }[] }).argumentList ?? [];
        if (args.some((arg) => arg.value instanceof WebAssembly.Module)) counts.fromModule++;
        thread.endpoint.postMessage(message, transfer);
      },
    },
    terminate() {
      counts.ended++;
      thread.terminate();
    },
  };
});

let work: string;
const saved = { ...rangeExtraction };

beforeAll(async () => {
  Object.assign(rangeExtraction, { minBytes: 2 * MiB, parts: 3 });
  work = mkdtempSync(join(tmpdir(), "veskar-helpers-"));
  // Random bytes do not shrink: each archive's inflated stream is about its own size.
  const tree = (name: string, bytes: number) => {
    const dir = join(work, name);
    mkdirSync(dir);
    for (let i = 0; i < 8; i++) writeFileSync(join(dir, `part-${i}.bin`), randomBytes(Math.floor(bytes / 8)));
    return dir;
  };
  await run("tar", ["czf", "../large.tgz", "."], tree("large", 3 * MiB));
  // Named as nothing in particular: what it is is read from its first bytes.
  renameSync(join(work, "large.tgz"), join(work, "large.bin"));
  await run("tar", ["czf", "../short.tar.gz", "."], tree("short", MiB));
  await run("tar", ["czf", "../tiny.tar.gz", "."], tree("tiny", 100_000));
  await run("zip", ["-qr", "../large.zip", "."], join(work, "large"));
}, 60_000);

afterAll(() => Object.assign(rangeExtraction, saved));

describe("helper workers of an extraction in parts", () => {
  it.each([
    ["a gzip stream over the limit, whatever its name", "large.bin", 2, 2],
    ["a gzip stream under the limit once inflated", "short.tar.gz", 2, 0],
    ["a gzip file under a quarter of the limit", "tiny.tar.gz", 0, 0],
    ["a ZIP of the same size", "large.zip", 0, 0],
  ])(
    "%s: %i started with the listing, %i left after it",
    async (_, name, started, left) => {
      const path = join(work, name);
      const before = { ...counts };
      const session = await engine.open(diskArchive(path, statSync(path).size));
      try {
        await session.getFilesArray();
        // The session's own worker, and the helpers, each from the compiled engine.
        expect(counts.started - before.started).toBe(1 + started);
        expect(counts.fromModule - before.fromModule).toBe(started);
        expect(counts.started - counts.ended - (before.started - before.ended)).toBe(1 + left);
      } finally {
        await session.close();
      }
      expect(counts.ended - before.ended).toBe(counts.started - before.started);
    },
    60_000,
  );

  it("the extraction uses the helpers started with the listing, then ends them", async () => {
    const path = join(work, "large.bin");
    const before = { ...counts };
    const session = await engine.open(diskArchive(path, statSync(path).size));
    try {
      const items = (await session.getFilesArray()).map((ref) => ({
        entry: { path: ref.path + ref.file.name },
        blocked: false,
        file: ref.file,
      }));
      const listed = { ...counts };
      const out = join(work, "out");
      const result = await writeEntries(diskFolder(out), items, session, () => undefined);
      expect(result).toMatchObject({ written: 8, cancelled: false, failedCount: 0, stopped: null });
      expect(counts.started).toBe(listed.started);
      expect(counts.ended - before.ended).toBe(2);
      for (let i = 0; i < 8; i++) {
        const name = `part-${i}.bin`;
        expect(readFileSync(join(out, name)).equals(readFileSync(join(work, "large", name))), name).toBe(true);
      }
    } finally {
      await session.close();
    }
  }, 60_000);
});
