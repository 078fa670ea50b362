// Extract-all in the Veskar window (open, "Extract to a folder…", the folder, until "Extracted N
// files" shows) of a 2 GB ZIP of a few large entries and of the 200 MB tar.gz of the engine's
// bench, each beside `bsdtar -xf` on the same file in the same run. Prints figures only. Run under a display with a session bus: scripts/bench.sh
// does that. VESKAR_BENCH_SHOTS names a folder for screenshots during and after the extraction.
import { execFileSync, spawn } from "node:child_process";
import {
  existsSync,
  mkdirSync,
  readdirSync,
  rmSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { join, resolve } from "node:path";
import {
  WebDriver,
  freePort,
  sleep,
  waitFor,
} from "../tests/e2e/webdriver.mjs";

const repo = resolve(import.meta.dirname, "../..");
const bin = process.env.VESKAR_BIN ?? join(repo, "build/native/veskar");
const data = process.env.VESKAR_BENCH_DATA ?? join(repo, "build/bench-data");
const shots = process.env.VESKAR_BENCH_SHOTS;
const zip = join(data, "zip-2gb.zip");
mkdirSync(data, { recursive: true });
// The same archives as the engine's extraction bench (web/bench/extract.bench.ts), which makes
// the tar.gz (it runs first in `make bench`).
if (!existsSync(zip))
  execFileSync("python3", [join(repo, "web/bench/zip-2gb.py"), zip]);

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

/** Every file of `theirs` in `ours` with its size, where ours may lie one folder deeper. */
function sameFiles(ours, theirs) {
  if (ours.size !== theirs.size) return false;
  const byTail = new Map();
  for (const [path, size] of ours) {
    byTail.set(path, size);
    byTail.set(path.slice(path.indexOf("/") + 1), size);
  }
  return [...theirs].every(([path, size]) => byTail.get(path) === size);
}

async function benchOne(archive) {
  const archiveBytes = statSync(archive).size;
  const label = archive.slice(archive.lastIndexOf("/") + 1);
  const work = join(data, `out-window-${process.pid}`);
  const windowOut = join(work, "window");
  const bsdtarOut = join(work, "bsdtar");
  mkdirSync(windowOut, { recursive: true });
  mkdirSync(bsdtarOut, { recursive: true });
  const answerFile = join(work, "folder-answer.txt");
  writeFileSync(answerFile, `${windowOut}\n`);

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
  try {
    await waitFor(
      async () =>
        (await driver.run(() => !!document.getElementById("security"))).ok,
      20000,
    );
    // A second launch hands the archive to the window, as opening it from a file manager does.
    await new Promise((r) =>
      spawn(bin, [archive], { cwd: data, stdio: "ignore" }).on("exit", r),
    );
    const listed = await waitFor(
      async () =>
        (await driver.run(() => !!document.querySelector("#security .badge")))
          .ok,
      120000,
      100,
    );
    if (!listed) throw new Error(`the window did not open ${label}`);

    const status = async () =>
      (
        await driver.run(
          () => document.getElementById("status")?.textContent ?? "",
        )
      ).ok ?? "";
    const t0 = Date.now();
    await driver.run(() => document.getElementById("extract").click());
    let shotTaken = !shots;
    let done = "";
    while (Date.now() - t0 < 900000) {
      done = await status();
      if (done.startsWith("Extracted")) break;
      if (!shotTaken && Date.now() - t0 > 5000) {
        mkdirSync(shots, { recursive: true });
        execFileSync("import", [
          "-window",
          "root",
          join(shots, `extract-during-${label}.png`),
        ]);
        shotTaken = true;
      }
      await sleep(100);
    }
    const windowSeconds = (Date.now() - t0) / 1000;
    if (shots) {
      await sleep(700); // a screenshot right after drawing can show a stale frame
      execFileSync("import", [
        "-window",
        "root",
        join(shots, `extract-after-${label}.png`),
      ]);
    }

    const b0 = process.hrtime.bigint();
    execFileSync("bsdtar", ["-xf", archive, "-C", bsdtarOut]);
    const bsdtarSeconds = Number(process.hrtime.bigint() - b0) / 1e9;

    const ours = sizesBelow(windowOut);
    const theirs = sizesBelow(bsdtarOut);
    const same = sameFiles(ours, theirs);
    const mb = (seconds) => (archiveBytes / 1e6 / seconds).toFixed(0);
    console.log(
      `extract-all of ${label} (${(archiveBytes / 1e9).toFixed(2)} GB, ${theirs.size} entries) in the window: ` +
        `${windowSeconds.toFixed(1)} s (${mb(windowSeconds)} MB/s, "${done}"); ` +
        `bsdtar -xf: ${bsdtarSeconds.toFixed(1)} s (${mb(bsdtarSeconds)} MB/s); ` +
        `ratio ${(windowSeconds / bsdtarSeconds).toFixed(1)}×` +
        (same
          ? ""
          : `; the window's files differ from bsdtar's (${ours.size} vs ${theirs.size} files)`),
    );
  } finally {
    await driver.close();
    app.kill("SIGTERM");
    await new Promise((r) => app.on("exit", r));
    rmSync(work, { recursive: true, force: true });
  }
}

for (const archive of [zip, join(data, "tar-200mb.tar.gz")]) {
  if (existsSync(archive)) await benchOne(archive);
  else console.log(`${archive}: not made (run the engine's bench first)`);
}
