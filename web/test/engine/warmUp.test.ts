// The made-up archive a worker started ahead lists and judges while it waits: a ZIP as real tools
// read it, walked whole by the engine (else the warm-up would only run its error path).
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, expect, it } from "vitest";
import { warmUpPaths, warmUpZip } from "../../src/engine/warmUp";
import { nodeEngine } from "./node-engine";

const dir = mkdtempSync(join(tmpdir(), "veskar-warm-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

it("is a ZIP that unzip tests and lists as made, and the engine walks every entry of it", async () => {
  const paths = warmUpPaths(1000);
  expect(paths).toHaveLength(1000);
  expect(paths.filter((path) => path.endsWith("/")).length).toBeGreaterThan(50);
  const file = join(dir, "warm-up.zip");
  writeFileSync(file, warmUpZip(paths));
  execFileSync("unzip", ["-tq", file]);
  expect(execFileSync("unzip", ["-Z1", file], { encoding: "utf8" }).trimEnd().split("\n")).toEqual(paths);
  const session = await nodeEngine().open(new File([warmUpZip(paths)], "warm-up.zip"));
  try {
    expect((await session.getEntries()).map((entry) => entry.path)).toEqual(paths);
    expect(session.damage ?? []).toEqual([]);
  } finally {
    await session.close();
  }
});
