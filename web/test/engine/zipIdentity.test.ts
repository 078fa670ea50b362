// The engine's walk of a ZIP against its central directory: which record is which entry. The
// archives come from python3's zipfile, one with its directory records reversed (no tool writes
// that order, so the bytes are moved here) and one with a NUL in a name.
import { afterAll, describe, expect, it } from "vitest";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { readCentralDirectory, bytesRangeReader } from "../../src/core/centralDirectory";
import { decodeNames } from "../../src/core/nameEncoding";
import { directoryToEngine, engineOrderOfDirectory } from "../../src/core/zipIdentity";
import { nodeEngine } from "./node-engine";

const engine = nodeEngine();
const dir = mkdtempSync(join(tmpdir(), "veskar-identity-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

// python3 runs beside this thread, which the test runner keeps talking to meanwhile.
async function pythonZip(names: string[]): Promise<Uint8Array> {
  const out = join(dir, `z${Math.random().toString(36).slice(2)}.zip`);
  await promisify(execFile)("python3", [
    "-c",
    `import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for i, name in enumerate(json.loads(sys.argv[2])):
        z.writestr(name, "entry %d" % i)`,
    out,
    JSON.stringify(names),
  ]);
  return new Uint8Array(readFileSync(out));
}

/** The same archive with its directory records in reverse order. */
function reverseDirectory(zip: Uint8Array): Uint8Array {
  const view = new DataView(zip.buffer, zip.byteOffset, zip.byteLength);
  const end = zip.byteLength - 22;
  const count = view.getUint16(end + 10, true);
  const start = view.getUint32(end + 16, true);
  const records: Uint8Array[] = [];
  for (let at = start, i = 0; i < count; i++) {
    const length = 46 + view.getUint16(at + 28, true) + view.getUint16(at + 30, true) + view.getUint16(at + 32, true);
    records.push(zip.slice(at, at + length));
    at += length;
  }
  const out = zip.slice();
  let at = start;
  for (const record of records.reverse()) {
    out.set(record, at);
    at += record.length;
  }
  return out;
}

function patch(zip: Uint8Array, from: string, to: string): Uint8Array {
  const bytes = Buffer.from(zip);
  const needle = Buffer.from(from);
  for (let at = bytes.indexOf(needle); at >= 0; at = bytes.indexOf(needle, at + 1)) Buffer.from(to).copy(bytes, at);
  return new Uint8Array(bytes);
}

async function walkOf(zip: Uint8Array) {
  const cd = (await readCentralDirectory(bytesRangeReader(zip), zip.byteLength))!;
  const names = decodeNames(cd).names;
  const session = await engine.open(new File([zip], "t.zip"));
  try {
    const paths = (await session.getEntries()).map((e) => e.path);
    return { cd, names, paths };
  } finally {
    session.close();
  }
}

describe("the engine's walk of a ZIP", () => {
  const plain = ["b.txt", "a/c.txt", "z.exe", "m.txt"];
  // Stored decomposed, as a Mac writes them: the engine names them recomposed.
  const decomposed = ["\u1112\u1161\u11ab.txt", "cafe\u0301/b.txt", "z.exe"];
  it.each([
    ["directory in data order", false, plain],
    ["directory in reverse order", true, plain],
    ["names stored decomposed", true, decomposed],
  ])("follows the local headers, whatever the directory's order (%s)", async (_title, reversed, stored) => {
    const made = await pythonZip(stored);
    const { cd, names, paths } = await walkOf(reversed ? reverseDirectory(made) : made);
    const composed = (index: number) => names[index]!.normalize("NFC");
    expect(paths).toEqual(stored.map((name) => name.normalize("NFC")));
    expect(engineOrderOfDirectory(cd, null).map(composed)).toEqual(paths);
    const tied = directoryToEngine(cd, names, paths, null);
    for (const entry of cd.entries) expect(tied.get(entry.index)).toEqual([paths.indexOf(composed(entry.index))]);
  });

  it("ties a record whose name holds a NUL to the entry the engine names up to it", async () => {
    const zip = reverseDirectory(
      patch(await pythonZip(["safe.txt", "safe.txt_.exe", "other"]), "safe.txt_.exe", "safe.txt\0.exe"),
    );
    const { cd, names, paths } = await walkOf(zip);
    expect(paths).toEqual(["safe.txt", "safe.txt", "other"]);
    const nul = cd.entries.find((e) => names[e.index] === "safe.txt\0.exe")!;
    const plain = cd.entries.find((e) => names[e.index] === "safe.txt")!;
    const tied = directoryToEngine(cd, names, paths, null);
    expect(tied.get(nul.index)).toEqual([1]);
    expect(tied.get(plain.index)).toEqual([0]);
  });

  it("ties a record the engine names otherwise to every entry of its names (the safe side)", async () => {
    const { cd, names, paths } = await walkOf(await pythonZip(["x.txt", "y.txt"]));
    const tied = directoryToEngine(cd, names, ["y.txt", "x.txt"], null);
    expect(tied.get(0)).toEqual([1]);
    expect(tied.get(1)).toEqual([0]);
    expect(paths).toEqual(["x.txt", "y.txt"]);
  });
});
