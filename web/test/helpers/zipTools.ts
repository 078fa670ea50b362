// Real tools around the repair tests: python's zipfile makes and reads archives, and
// unzip, bsdtar and 7z judge the repaired copies. Every tool runs without blocking the test
// worker: on a busy machine a row of blocking runs starves the worker's link to vitest.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const ziptool = fileURLToPath(new URL("../tools/ziptool.py", import.meta.url));

export interface ToolRun {
  status: number | null;
  stdout: string;
  stderr: string;
}

export function run(command: string, args: string[], input?: string, cwd?: string): Promise<ToolRun> {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, {
      cwd,
      env: { ...process.env, PYTHONIOENCODING: "utf-8", LC_ALL: "C.UTF-8" },
    });
    const out: Buffer[] = [];
    const err: Buffer[] = [];
    child.stdout.on("data", (b: Buffer) => out.push(b));
    child.stderr.on("data", (b: Buffer) => err.push(b));
    child.on("error", reject);
    child.on("close", (status) =>
      resolve({ status, stdout: Buffer.concat(out).toString("utf8"), stderr: Buffer.concat(err).toString("utf8") }),
    );
    // A tool that reads no input may exit before taking it.
    child.stdin.on("error", () => undefined);
    child.stdin.end(input ?? "");
  });
}

export function tempDir(): { path: string; file: (name: string) => string; remove: () => void } {
  const path = mkdtempSync(join(tmpdir(), "veskar-repair-"));
  return { path, file: (name) => join(path, name), remove: () => rmSync(path, { recursive: true, force: true }) };
}

export interface PyEntry {
  /** The stored name bytes. */
  name: Uint8Array;
  data?: Uint8Array | string;
  deflate?: boolean;
  utf8?: boolean;
}

export interface PySpec {
  entries: PyEntry[];
  comment?: Uint8Array;
  /** Write through an unseekable stream, so every entry gets a data descriptor. */
  stream?: boolean;
  /** Force ZIP64 fields into the local headers. */
  zip64?: boolean;
}

const hex = (b: Uint8Array) => Buffer.from(b).toString("hex");

/** Makes a ZIP with python's zipfile, names stored exactly as the given bytes. */
export async function pythonZip(path: string, spec: PySpec): Promise<Uint8Array> {
  const json = JSON.stringify({
    entries: spec.entries.map((e) => ({
      name: hex(e.name),
      data: Buffer.from(typeof e.data === "string" ? Buffer.from(e.data) : (e.data ?? new Uint8Array(0))).toString(
        "base64",
      ),
      deflate: e.deflate ?? false,
      utf8: e.utf8 ?? false,
    })),
    comment: spec.comment ? hex(spec.comment) : "",
    stream: spec.stream ?? false,
    zip64: spec.zip64 ?? false,
  });
  const r = await run("python3", [ziptool, "make", path], json);
  if (r.status !== 0) throw new Error(`ziptool make failed: ${r.stderr}`);
  return new Uint8Array(readFileSync(path));
}

export interface PyReadEntry {
  name: string;
  crc: number;
  compress_size: number;
  file_size: number;
  flag_utf8: boolean;
  stored_sha256: string;
}

export interface PyRead {
  names: string[];
  testzip: string | null;
  entries: PyReadEntry[];
}

/** Reads a ZIP with python's zipfile (names of unflagged entries under `encoding`). */
export async function pythonRead(path: string, encoding?: string): Promise<PyRead> {
  const r = await run("python3", [ziptool, "read", path, ...(encoding ? [encoding] : [])]);
  if (r.status !== 0) throw new Error(`ziptool read failed: ${r.stderr}`);
  return JSON.parse(r.stdout) as PyRead;
}

/** The verdicts of the four outside readers on one file. */
export async function judge(path: string): Promise<Record<"unzip" | "bsdtar" | "7z", ToolRun> & { python: PyRead }> {
  const [unzip, bsdtar, sevenZip, python] = await Promise.all([
    run("unzip", ["-t", path]),
    run("bsdtar", ["-tf", path]),
    run("7z", ["t", path]),
    pythonRead(path),
  ]);
  return { unzip, bsdtar, "7z": sevenZip, python };
}

export function writeBytes(path: string, bytes: Uint8Array): void {
  writeFileSync(path, bytes);
}

/** Legacy bytes of a text under a python codec (e.g. "cp949", "shift_jis"). */
export async function encodeLegacy(text: string, codec: string): Promise<Uint8Array> {
  const r = await run(
    "python3",
    ["-c", `import sys; sys.stdout.write(sys.stdin.read().encode(${JSON.stringify(codec)}).hex())`],
    text,
  );
  if (r.status !== 0) throw new Error(`cannot encode under ${codec}: ${r.stderr}`);
  return new Uint8Array(Buffer.from(r.stdout, "hex"));
}
