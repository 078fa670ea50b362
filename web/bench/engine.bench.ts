// Open + list through the engine worker under Node, beside native `bsdtar -tf` on the
// same file. Prints figures; asserts nothing.
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import { nodeEngine } from "../test/engine/node-engine";

const runs = 5;
const dir = join(tmpdir(), "veskar-bench");
mkdirSync(dir, { recursive: true });

function makeManyEntriesZip(path: string): void {
  execFileSync("python3", [
    "-c",
    `
import zipfile, sys
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(100000):
        z.writestr(f"dir{i // 1000:03d}/file{i:06d}.txt", f"entry {i}\\n" * 8)
`,
    path,
  ]);
}

function makeBigTarGz(path: string): void {
  // Base64 text of random bytes: gzip really decodes it, and the archive is about 200 MB.
  const src = join(dir, "tar-src");
  execFileSync("bash", [
    "-c",
    `set -e; rm -rf "$1"; mkdir -p "$1"
    for i in $(seq -w 1 200); do head -c 1000000 /dev/urandom | base64 > "$1/part$i.txt"; done
    tar -C "$1" -cf - . | gzip -1 > "$2"; rm -rf "$1"`,
    "_",
    src,
    path,
  ]);
}

const cases: { name: string; file: string; make: (path: string) => void }[] = [
  { name: "ZIP, 100,000 small entries", file: "many-entries.zip", make: makeManyEntriesZip },
  { name: "tar.gz, 200 MB", file: "big.tar.gz", make: makeBigTarGz },
];

const median = (xs: number[]) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const seconds = (ms: number) => `${(ms / 1000).toFixed(3)} s`;

const engine = nodeEngine();

// The one-off start: worker thread, engine load, an empty archive copied in.
const starts: number[] = [];
for (let i = 0; i < runs; i++) {
  const t0 = performance.now();
  const s = await engine.open(new File([], "empty"));
  starts.push(performance.now() - t0);
  s.close();
}
const start = median(starts);
console.log(`engine start (worker + libarchive.wasm load): ${seconds(start)}`);

for (const c of cases) {
  const path = join(dir, c.file);
  if (!existsSync(path)) c.make(path);
  const bytes = readFileSync(path);
  const file = new File([bytes], c.file);
  let listed = 0;
  const engineTimes: number[] = [];
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    const session = await engine.open(file);
    listed = (await session.getFilesArray()).length;
    engineTimes.push(performance.now() - t0);
    session.close();
  }
  const nativeTimes: number[] = [];
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    const r = spawnSync("bsdtar", ["-tf", path], {
      env: { ...process.env, TZ: "UTC" },
      stdio: ["ignore", "ignore", "inherit"],
    });
    nativeTimes.push(performance.now() - t0);
    if (r.status !== 0) console.log("bsdtar failed");
  }
  const wasm = median(engineTimes);
  const native = median(nativeTimes);
  console.log(`${c.name} (${(statSync(path).size / 1e6).toFixed(1)} MB, ${listed} files listed)`);
  console.log(`  engine open + list through the worker: ${seconds(wasm)} (median of ${runs})`);
  console.log(`  native bsdtar -tf (TZ=UTC):            ${seconds(native)}`);
  console.log(
    `  ratio engine / native:                 ${(wasm / native).toFixed(2)}x` +
      `, without the engine start: ${(Math.max(0, wasm - start) / native).toFixed(2)}x`,
  );
}
