// Extract-all in the Veskar window (open, "Extract to a folder…", the folder, until "Extracted N
// files" shows) of a ZIP of 10,000 small files and of a ZIP of large stored entries, each run
// paired with `bsdtar -xf` of the same file in the same run: median of 3, load printed. With
// `--busy` a busy loop runs on every core throughout. Prints figures only. Run under a display
// with a session bus: scripts/bench.sh does that. VESKAR_BENCH_SHOTS names a folder for
// screenshots after each extraction.
import { execFileSync, spawn } from "node:child_process";
import {
  closeSync,
  existsSync,
  mkdirSync,
  openSync,
  readdirSync,
  readSync,
  rmSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { cpus, loadavg } from "node:os";
import { join, resolve } from "node:path";
import { WebDriver, freePort, sleep, waitFor } from "../tests/e2e/webdriver.mjs";

const repo = resolve(import.meta.dirname, "../..");
const bin = process.env.VESKAR_BIN ?? join(repo, "build/native/veskar");
const data = process.env.VESKAR_BENCH_DATA ?? join(repo, "build/bench-data");
const shots = process.env.VESKAR_BENCH_SHOTS;
const busy = process.argv.includes("--busy");
const runs = Number(process.env.VESKAR_BENCH_RUNS ?? 3);
// Names of the archives to run (all when none is named), e.g. `extract.mjs small-10k.zip`.
const only = process.argv.slice(2).filter((a) => !a.startsWith("--"));
mkdirSync(data, { recursive: true });

// Made once by python's zipfile: 10,000 deflated text files of 40 B – 4 KB in 20 folders (the page's
// extraction benchmark uses the same archive), and 640 MiB of random bytes in four stored entries.
const makers = {
  "small-10k.zip": ["web/bench/zip-small-files.py"],
  "stored-640m.zip": [
    "-c",
    `
import random, sys, zipfile
r = random.Random(640)
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED, allowZip64=True) as z:
    for i in range(4):
        with z.open(f"large/part-{i}.bin", "w", force_zip64=True) as f:
            for _ in range(160):
                f.write(r.randbytes(1 << 20))
`,
  ],
};
for (const [name, maker] of Object.entries(makers)) {
  const path = join(data, name);
  if (!existsSync(path)) {
    execFileSync("python3", [...maker, `${path}.part`], { cwd: repo });
    execFileSync("mv", [`${path}.part`, path]);
  }
}

/** Sizes of the regular files below `root`, by path relative to it. */
function sizesBelow(root) {
  const sizes = new Map();
  const walk = (dir, prefix) => {
    for (const name of readdirSync(dir)) {
      const st = statSync(join(dir, name));
      if (st.isDirectory()) walk(join(dir, name), `${prefix}${name}/`);
      else sizes.set(prefix + name, st.size);
    }
  };
  walk(root, "");
  return sizes;
}

/** Every file of `theirs` in `ours` with its bytes, where ours may lie one folder deeper. */
function sameFiles(oursRoot, theirsRoot) {
  const ours = sizesBelow(oursRoot);
  const theirs = sizesBelow(theirsRoot);
  if (ours.size !== theirs.size) return false;
  const byTail = new Map();
  for (const [path, size] of ours) {
    byTail.set(path, { path, size });
    byTail.set(path.slice(path.indexOf("/") + 1), { path, size });
  }
  return [...theirs].every(([path, size]) => {
    const mine = byTail.get(path);
    return mine?.size === size && sameBytes(join(oursRoot, mine.path), join(theirsRoot, path), size);
  });
}

function sameBytes(a, b, size) {
  const slice = 16 << 20;
  const [fa, fb] = [openSync(a, "r"), openSync(b, "r")];
  try {
    const [x, y] = [Buffer.alloc(Math.min(slice, size)), Buffer.alloc(Math.min(slice, size))];
    for (let at = 0; at < size; at += slice) {
      const n = Math.min(slice, size - at);
      if (readSync(fa, x, 0, n, at) !== n || readSync(fb, y, 0, n, at) !== n) return false;
      if (!x.subarray(0, n).equals(y.subarray(0, n))) return false;
    }
    return true;
  } finally {
    closeSync(fa);
    closeSync(fb);
  }
}

/**
 * Reads the file once before the runs: the window's first run would otherwise pay for a cold
 * read that bsdtar, which runs after it, never meets.
 */
function warm(path) {
  const fd = openSync(path, "r");
  const slice = Buffer.alloc(16 << 20);
  try {
    while (readSync(fd, slice, 0, slice.length, null) > 0);
  } finally {
    closeSync(fd);
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function benchOne(archive) {
  const archiveBytes = statSync(archive).size;
  warm(archive);
  const label = archive.slice(archive.lastIndexOf("/") + 1);
  const work = join(data, `out-window-${process.pid}`);
  mkdirSync(work, { recursive: true });
  const answerFile = join(work, "folder-answer.txt");
  writeFileSync(answerFile, "");

  const inspector = await freePort();
  const app = spawn(bin, [], {
    cwd: data,
    env: {
      ...process.env,
      VESKAR_AUTOMATION: "1",
      VESKAR_TEST_FOLDER_ANSWER: answerFile,
      WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}`,
    },
    stdio: "ignore",
  });
  const driver = await WebDriver.attach(inspector);
  const windowSeconds = [];
  const bsdtarSeconds = [];
  const loads = [];
  let same = true;
  let files = 0;
  let done = "";
  try {
    await waitFor(async () => (await driver.run(() => !!document.getElementById("security"))).ok, 60000);
    // A second launch hands the archive to the window, as opening it from a file manager does.
    await new Promise((r) => spawn(bin, [archive], { cwd: data, stdio: "ignore" }).on("exit", r));
    const listed = await waitFor(
      async () => (await driver.run(() => !!document.querySelector("#security .badge"))).ok,
      120000,
      100,
    );
    if (!listed) throw new Error(`the window did not open ${label}`);
    const status = async () => (await driver.run(() => document.getElementById("status")?.textContent ?? "")).ok ?? "";

    for (let run = 0; run < runs; run++) {
      const windowOut = join(work, `window-${run}`);
      const bsdtarOut = join(work, `bsdtar-${run}`);
      mkdirSync(windowOut, { recursive: true });
      mkdirSync(bsdtarOut, { recursive: true });
      writeFileSync(answerFile, `${windowOut}\n`);
      await driver.run(() => (document.getElementById("status").textContent = ""));
      loads.push(loadavg()[0]);
      const t0 = Date.now();
      await driver.run(() => document.getElementById("extract").click());
      while (Date.now() - t0 < 900000) {
        done = await status();
        if (done.startsWith("Extracted")) break;
        await sleep(50);
      }
      windowSeconds.push((Date.now() - t0) / 1000);
      if (shots) {
        mkdirSync(shots, { recursive: true });
        await sleep(700); // a screenshot right after drawing can show a stale frame
        execFileSync("import", ["-window", "root", join(shots, `extract-${label}-${run}.png`)]);
      }
      const b0 = process.hrtime.bigint();
      execFileSync("bsdtar", ["-xf", archive, "-C", bsdtarOut]);
      bsdtarSeconds.push(Number(process.hrtime.bigint() - b0) / 1e9);
      files = sizesBelow(bsdtarOut).size;
      same &&= sameFiles(windowOut, bsdtarOut);
      rmSync(windowOut, { recursive: true, force: true });
      rmSync(bsdtarOut, { recursive: true, force: true });
    }
  } finally {
    await driver.close();
    app.kill("SIGTERM");
    await new Promise((r) => app.on("exit", r));
    rmSync(work, { recursive: true, force: true });
  }
  const w = median(windowSeconds);
  const b = median(bsdtarSeconds);
  const mb = (seconds) => (archiveBytes / 1e6 / seconds).toFixed(0);
  console.log(
    `window extract-all of ${label} (${(archiveBytes / 1e6).toFixed(0)} MB, ${files} files)${busy ? ", busy loop on every core" : ""}: ` +
      `${w.toFixed(2)} s (${mb(w)} MB/s; runs ${windowSeconds.map((s) => s.toFixed(2)).join(", ")}; "${done}"); ` +
      `bsdtar -xf: ${b.toFixed(2)} s (${mb(b)} MB/s; runs ${bsdtarSeconds.map((s) => s.toFixed(2)).join(", ")}); ` +
      `ratio ${(w / b).toFixed(1)}× (median of ${runs}); load ${loads.map((l) => l.toFixed(1)).join(", ")}` +
      (same ? "; the same bytes as bsdtar's" : "; the window's files differ from bsdtar's"),
  );
}

const loops = busy ? cpus().map(() => spawn(process.execPath, ["-e", "for(;;){}"], { stdio: "ignore" })) : [];
try {
  if (busy) await sleep(2000); // let the load settle on every core
  for (const name of Object.keys(makers))
    if (only.length === 0 || only.includes(name)) await benchOne(join(data, name));
} finally {
  for (const loop of loops) loop.kill("SIGKILL");
}
