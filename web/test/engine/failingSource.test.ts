// The engine reading from a source that fails part way (a read that throws, a stretch cut
// short), under Node with the real engine: each operation ends with a clear error that names
// the cause, and the session answers again once the source does.
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { ArchiveSession } from "../../src/engine/session";
import { diskArchive, fixtureTimeout, nodeEngine, threadStarter } from "./node-engine";
import { faultTable } from "./sourceFaults";

let work: string;
const faults = faultTable(["many.zip", "many.tar.gz"]);
const engine = nodeEngine(
  threadStarter(fileURLToPath(new URL("./faulty-worker.ts", import.meta.url)), {
    names: faults.names,
    faults: faults.memory,
  }),
);

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), "veskar-failing-"));
  mkdirSync(join(work, "d"));
  // 300 entries of incompressible data: the walk and the extraction read many blocks of the file.
  for (let i = 0; i < 300; i++)
    writeFileSync(join(work, "d", `f${String(i).padStart(3, "0")}.bin`), randomBytes(16384));
  const run = (cmd: string, args: string[]) => promisify(execFile)(cmd, args, { cwd: work });
  await run("zip", ["-qr", "many.zip", "d"]);
  await run("tar", ["czf", "many.tar.gz", "d"]);
}, fixtureTimeout);
afterAll(() => rmSync(work, { recursive: true, force: true }));

async function open(name: string): Promise<ArchiveSession> {
  faults.delete(name);
  return engine.open(diskArchive(join(work, name), statSync(join(work, name)).size));
}

/** Bytes of every entry streamed in one walk; the first error text, if any. */
async function streamAll(session: ArchiveSession): Promise<{ bytes: number; error: string | null }> {
  const refs = await session.getFilesArray();
  const stream = session.streamEntries(refs.map((ref) => ref.file.index));
  let bytes = 0;
  try {
    for (let batch = await stream.next(); batch; batch = await stream.next()) {
      for (const piece of batch.entries) {
        if (piece.error !== null) return { bytes, error: piece.error };
        bytes += piece.end - piece.start;
      }
    }
  } catch (error) {
    return { bytes, error: (error as Error).message };
  }
  return { bytes, error: null };
}

const reasons = {
  throws: "The archive's file could not be read: disk went away",
  short: "The archive's file could not be read: the file is shorter than when it was opened",
};

/** Each archive with each way its source fails. */
const failures = [
  ["many.zip", "throws"],
  ["many.zip", "short"],
  ["many.tar.gz", "throws"],
  ["many.tar.gz", "short"],
] as const;

describe("a source that fails part way", () => {
  it.each(failures)(
    "%s: a listing whose source %s mid-walk fails with the cause, then lists in full",
    async (name, kind) => {
      const session = await open(name);
      try {
        // The zip's walk starts at its directory, at the end: fail from 2 MiB on for the tar, and
        // from the first local headers on for the zip.
        faults.set(name, { after: name.endsWith(".zip") ? 1 << 20 : 2 << 20, kind });
        await expect(session.getFilesArray()).rejects.toThrow(reasons[kind]);
        faults.delete(name);
        expect((await session.getFilesArray()).length).toBe(300);
      } finally {
        await session.close();
      }
    },
  );

  it.each(failures)(
    "%s: an extraction whose source %s half way stops with the cause, then runs in full",
    async (name, kind) => {
      const session = await open(name);
      try {
        await session.getFilesArray();
        faults.set(name, { after: 2.5 * (1 << 20), kind });
        const failed = await streamAll(session);
        expect(failed.error).toBe(reasons[kind]);
        expect(failed.bytes).toBeLessThan(300 * 16384);
        faults.delete(name);
        expect(await streamAll(session)).toEqual({ bytes: 300 * 16384, error: null });
      } finally {
        await session.close();
      }
    },
  );

  it("a source that fails from its first byte fails the open's first question with the cause", async () => {
    const session = await open("many.zip");
    try {
      faults.set("many.zip", { after: 0, kind: "throws" });
      await expect(session.hasEncryptedData()).rejects.toThrow(reasons.throws);
    } finally {
      await session.close();
    }
  });
});
