// Extraction and listing at scale through the engine worker under Node, each beside the tool a
// user would pick instead, on the same files in the same run. The archives are read from disk a
// slice at a time (as the desktop window's ranged reads do) and written through the page's own
// folder writer. Also: the engine's peak memory, and open-to-verdict of a 2 GB ZIP in Chromium.
// Prints figures; asserts nothing. Data lives in build/bench-data (VESKAR_BENCH_DATA).
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, rmSync, statSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { performance } from "node:perf_hooks";
import { writeEntries, type ExtractableItem } from "../src/actions/writeEntries";
import { availableParallelism } from "node:os";
import type { ArchiveSession } from "../src/engine/session";
import { rangeExtraction } from "../src/engine/rangeReader";
import { diskFolder } from "../test/helpers/diskFolder";
import { launchBrowser, serveDist } from "../test/e2e/browser";
import { diskArchive, nodeEngine } from "../test/engine/node-engine";

const data = process.env.VESKAR_BENCH_DATA ?? fileURLToPath(new URL("../../build/bench-data", import.meta.url));
const out = join(data, "out");
mkdirSync(data, { recursive: true });
const only = (process.env.VESKAR_BENCH_ONLY ?? "").split(",").filter(Boolean);
const wanted = (name: string) => only.length === 0 || only.some((o) => name.includes(o));

const py = (script: string, ...args: string[]) =>
  execFileSync("python3", ["-c", script, ...args], { stdio: "inherit" });

function zipOfMany(count: number) {
  return (path: string) =>
    py(
      `
import zipfile, sys
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    for i in range(int(sys.argv[2])):
        z.writestr(f"dir{i // 1000:04d}/file{i:07d}.txt", f"entry {i}\\n" * 8)
`,
      path,
      String(count),
    );
}

function tarGz200(path: string): void {
  const src = join(data, "tar-src");
  execFileSync("bash", [
    "-c",
    `set -e; rm -rf "$1"; mkdir -p "$1"
    for i in $(seq -w 1 200); do head -c 1000000 /dev/urandom | base64 -w 0 > "$1/part$i.txt"; done
    (cd "$1" && tar -cf - part*.txt) | gzip -1 > "$2"; rm -rf "$1"`,
    "_",
    src,
    path,
  ]);
}

// A ZIP of a few large stored entries (1 GiB, 700 MiB, 300 MiB of zeros), sparse on disk; the
// desktop window's bench makes the same file.
function zip2g(path: string): void {
  execFileSync("python3", [fileURLToPath(new URL("zip-2gb.py", import.meta.url)), path], { stdio: "inherit" });
}

// One deflated entry of 5 GiB of zeros (ZIP64).
function zip5g(path: string): void {
  py(
    `
import zipfile, sys
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    with z.open("huge-5g.bin", "w", force_zip64=True) as f:
        block = bytes(1 << 24)
        for _ in range(320):
            f.write(block)
`,
    path,
  );
}

const files = {
  zip10k: { file: "zip-10k.zip", make: zipOfMany(10_000) },
  zip100k: { file: "zip-100k.zip", make: zipOfMany(100_000) },
  zip1m: { file: "zip-1m.zip", make: zipOfMany(1_000_000) },
  tgz200: { file: "tar-200mb.tar.gz", make: tarGz200 },
  zip2g: { file: "zip-2gb.zip", make: zip2g },
  zip5g: { file: "zip-5gb-entry.zip", make: zip5g },
};
type Key = keyof typeof files;
function pathOf(key: Key): string {
  const path = join(data, files[key].file);
  if (!existsSync(path)) {
    console.log(`  (making ${files[key].file} in ${data})`);
    files[key].make(path);
  }
  return path;
}

// As a browser on this machine would choose (Node 20 has no navigator.hardwareConcurrency).
rangeExtraction.parts = Math.max(1, Math.min(4, Math.floor(availableParallelism() / 2)));
const engine = nodeEngine();
// As the page does: each open finds its worker started and the engine loaded.
void engine.prestart();

const seconds = (ms: number) => `${(ms / 1000).toFixed(3)} s`;
const mb = (bytes: number) => `${(bytes / 2 ** 20).toFixed(0)} MiB`;
const ratio = (a: number, b: number) => `${(a / b).toFixed(2)}x`;
function timed(cmd: string, args: string[]): number {
  const t0 = performance.now();
  const r = spawnSync(cmd, args, { env: { ...process.env, TZ: "UTC" }, stdio: ["ignore", "ignore", "inherit"] });
  if (r.status !== 0) console.log(`  ${cmd} failed (${r.status})`);
  return performance.now() - t0;
}
const open = (path: string) => engine.open(diskArchive(path, statSync(path).size));
async function memoryOf(session: ArchiveSession): Promise<number> {
  return session.callService((s) => s.engineMemory());
}
function itemsOf(refs: Awaited<ReturnType<ArchiveSession["getFilesArray"]>>): ExtractableItem[] {
  return refs.map((ref) => ({ entry: { path: ref.path + ref.file.name }, blocked: false, file: ref.file }));
}

// The one-off start: worker thread and engine load.
const t0 = performance.now();
(await open(pathOf("zip10k"))).close();
const start = performance.now() - t0;
console.log(`engine start (worker + libarchive.wasm load + open): ${seconds(start)}`);

// Each figure is the median of a few rounds, ours and bsdtar's taken in turn, each round starting
// with nothing left to write from the one before (a busy shared disk makes single runs wander).
const rounds = 3;
const median = (values: number[]) => [...values].sort((x, y) => x - y)[values.length >> 1]!;
const settle = () => spawnSync("sync");

// Extract-all beside bsdtar -xf. The user opens (the listing and its verdict), then extracts;
// bsdtar -xf does both in one pass, so both parts are shown, the open beside bsdtar -tf.
for (const key of ["zip10k", "zip100k", "tgz200"] as const) {
  if (!wanted(key)) continue;
  const path = pathOf(key);
  const opened: number[] = [];
  const extracted: number[] = [];
  const theirs: number[] = [];
  const listing: number[] = [];
  let written = 0;
  let memory = 0;
  for (let round = 0; round < rounds; round++) {
    rmSync(out, { recursive: true, force: true });
    settle();
    const a = performance.now();
    const session = await open(path);
    const items = itemsOf(await session.getFilesArray());
    const listed = performance.now();
    // As the page does for an archive without one root folder: into a folder it has just made.
    const result = await writeEntries(diskFolder(join(out, "ours")), items, session, () => undefined, undefined, true);
    const done = performance.now();
    opened.push(listed - a);
    extracted.push(done - listed);
    written = result.written;
    memory = Math.max(memory, await memoryOf(session));
    session.close();
    rmSync(out, { recursive: true, force: true });
    mkdirSync(join(out, "bsdtar"), { recursive: true });
    settle();
    theirs.push(timed("bsdtar", ["-xf", path, "-C", join(out, "bsdtar")]));
    listing.push(timed("bsdtar", ["-tf", path]));
  }
  const [open_, click, total, xf, tf] = [
    median(opened),
    median(extracted),
    median(opened.map((o, i) => o + extracted[i]!)),
    median(theirs),
    median(listing),
  ];
  console.log(
    `extract-all ${files[key].file} (${(statSync(path).size / 1e6).toFixed(1)} MB, ${written} files; median of ${rounds})`,
  );
  console.log(`  engine open + list + extract all: ${seconds(total)} (engine memory ${mb(memory)})`);
  console.log(`    open + list:  ${seconds(open_)}; bsdtar -tf (TZ=UTC) ${seconds(tf)}; ratio ${ratio(open_, tf)}`);
  console.log(`    extract all (the click): ${seconds(click)}; ratio to bsdtar -xf ${ratio(click, xf)}`);
  console.log(`  bsdtar -xf:                       ${seconds(xf)}`);
  console.log(`  ratio open + extract to bsdtar -xf: ${ratio(total, xf)} (goal at most 2x)`);
}
rmSync(out, { recursive: true, force: true });

// Listing beside unzip -l and bsdtar -tf (after the engine start).
for (const key of ["zip100k", "zip1m"] as const) {
  if (!wanted(key)) continue;
  const path = pathOf(key);
  // After the engine start: the worker for this open has loaded.
  await engine.prestart();
  const a = performance.now();
  const session = await open(path);
  const listed = (await session.getFilesArray()).length;
  const ours = performance.now() - a;
  const memory = await memoryOf(session);
  session.close();
  const unzip = timed("unzip", ["-l", path]);
  const bsdtar = timed("bsdtar", ["-tf", path]);
  console.log(`list ${files[key].file} (${listed} files)`);
  console.log(`  engine open + list + tree: ${seconds(ours)} (engine memory ${mb(memory)})`);
  console.log(`  unzip -l:                  ${seconds(unzip)}; bsdtar -tf (TZ=UTC): ${seconds(bsdtar)}`);
  console.log(`  ratio to unzip -l:         ${ratio(ours, unzip)} (goal at most 1.2x)`);
}

// Engine memory while listing and extracting a 2 GB archive and a 5 GB entry; extraction of the
// 2 GB archive's largest entry beside bsdtar.
for (const key of ["zip2g", "zip5g"] as const) {
  if (!wanted(key)) continue;
  const path = pathOf(key);
  rmSync(out, { recursive: true, force: true });
  const session = await open(path);
  const refs = await session.getFilesArray();
  const listedMemory = await memoryOf(session);
  const largest = refs.reduce((a, b) => (b.file.size > a.file.size ? b : a));
  const name = largest.path + largest.file.name;
  const ours: number[] = [];
  const theirs: number[] = [];
  let result = { written: 0 };
  // The 5 GB entry once: its figure is the memory, not the time.
  for (let round = 0; round < (key === "zip2g" ? rounds : 1); round++) {
    rmSync(out, { recursive: true, force: true });
    settle();
    const a = performance.now();
    result = await writeEntries(
      diskFolder(join(out, "ours")),
      itemsOf([largest]),
      session,
      () => undefined,
      undefined,
      true,
    );
    ours.push(performance.now() - a);
    rmSync(out, { recursive: true, force: true });
    mkdirSync(join(out, "bsdtar"), { recursive: true });
    settle();
    theirs.push(timed("bsdtar", ["-xf", path, "-C", join(out, "bsdtar"), name]));
  }
  const memory = await memoryOf(session);
  session.close();
  console.log(
    `${files[key].file} (${(statSync(path).size / 1e9).toFixed(2)} GB; largest entry ${(largest.file.size / 2 ** 30).toFixed(2)} GiB, written ${result.written})`,
  );
  console.log(
    `  engine memory after listing: ${mb(listedMemory)}; after extracting the largest entry: ${mb(memory)} (goal under 256 MiB)`,
  );
  console.log(
    `  extract the largest entry: ${seconds(median(ours))}; bsdtar -xf of that entry: ${seconds(median(theirs))}; ratio ${ratio(median(ours), median(theirs))} (median of ${ours.length})`,
  );
  rmSync(out, { recursive: true, force: true });
}

// Open-to-verdict of the 2 GB ZIP in Chromium: the page's picker, the engine worker reading the
// File in slices, the verdict drawn.
if (wanted("chromium")) {
  const path = pathOf("zip2g");
  const browser = await launchBrowser();
  const server = await serveDist();
  const times: number[] = [];
  for (let i = 0; i < 3; i++) {
    const page = await browser.newPage();
    await page.goto(server.url);
    await page.waitForSelector("#file", { state: "attached" });
    const a = performance.now();
    await page.setInputFiles("#file", path);
    await page.waitForSelector("#security .badge", { timeout: 120_000 });
    times.push(performance.now() - a);
    await page.close();
  }
  await browser.close();
  await server.close();
  times.sort((x, y) => x - y);
  console.log(`Chromium open-to-verdict of ${files.zip2g.file}: ${seconds(times[1])} (median of 3; goal under 1 s)`);
}
process.exit(0);
