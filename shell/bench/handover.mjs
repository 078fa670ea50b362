// Start-up and hand-over of the Veskar window, as a file manager meets them:
// - a second launch (`veskar FILE` while a window is open): until the second process exits;
// - a cold start of `veskar sample.zip`: until its verdict shows;
// - a 100,000-entry ZIP handed over to the open window: until its verdict shows, beside `unzip -l`.
// Median of 3 (BENCH_RUNS), with the load average printed. Prints figures only; run under a
// display with a session bus (scripts/bench.sh does that).
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { WebDriver, freePort, sleep, waitFor } from "../tests/e2e/webdriver.mjs";

const repo = resolve(import.meta.dirname, "../..");
const bin = process.env.VESKAR_BIN ?? join(repo, "build/native/veskar");
const runs = Number(process.env.BENCH_RUNS ?? 3);
const data = process.env.VESKAR_BENCH_DATA ?? join(repo, "build/bench-data");
const entries = 100_000;
const bigZip = join(data, `entries-${entries}.zip`);

mkdirSync(data, { recursive: true });
if (!existsSync(bigZip)) {
  execFileSync("python3", [
    "-c",
    `
import sys, zipfile
with zipfile.ZipFile(sys.argv[1] + ".part", "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(int(sys.argv[2])):
        z.writestr(f"dir{i // 1000:03d}/file{i:06d}.txt", f"entry {i}\\n")
`,
    bigZip,
    String(entries),
  ]);
  execFileSync("mv", [bigZip + ".part", bigZip]);
}

const dir = mkdtempSync(join(tmpdir(), "veskar-bench-handover-"));
const sample = join(repo, "web/dist/sample.zip");
copyFileSync(sample, join(dir, "sample.zip"));
copyFileSync(bigZip, join(dir, "big.zip"));

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const load = () => loadavg()[0].toFixed(1);

/** Milliseconds from spawning `args` until the process exits. */
function timedRun(cmd, args, options = {}) {
  return new Promise((done) => {
    const t0 = performance.now();
    spawn(cmd, args, { stdio: "ignore", ...options }).on("exit", () => done(performance.now() - t0));
  });
}

/** The window's verdict of the archive named `name`, once shown (polled every 20 ms). */
function verdictOf(driver, name, ms) {
  return waitFor(
    async () =>
      (
        await driver.run(
          (n) =>
            document.querySelector("#summary .archive-name")?.textContent === n &&
            !!document.querySelector("#security .badge"),
          name,
        )
      ).ok === true,
    ms,
    20,
  );
}

async function startWindow(args) {
  const inspector = await freePort();
  const t0 = performance.now();
  const app = spawn(bin, args, {
    cwd: dir,
    env: { ...process.env, VESKAR_AUTOMATION: "1", WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}` },
    stdio: "ignore",
  });
  const exited = new Promise((r) => app.on("exit", r));
  const driver = await WebDriver.attach(inspector);
  return { app, driver, t0, exited };
}

async function stopWindow(w) {
  await w.driver.close();
  w.app.kill("SIGTERM");
  await w.exited;
}

// Cold start to verdict of the small sample.
const cold = [];
const coldLoad = load();
for (let i = 0; i < runs; i++) {
  const w = await startWindow(["sample.zip"]);
  if (!(await verdictOf(w.driver, "sample.zip", 60000))) throw new Error("no verdict on a cold start");
  cold.push(performance.now() - w.t0);
  await stopWindow(w);
}

// Hand-over: the second process's exit, and a 100k-entry ZIP handed over to the open window.
const w = await startWindow([]);
await waitFor(async () => (await w.driver.run(() => !!document.getElementById("security"))).ok, 30000);
const handoverLoad = load();
const exits = [];
for (let i = 0; i < runs; i++) {
  exits.push(await timedRun(bin, ["sample.zip"], { cwd: dir }));
  await verdictOf(w.driver, "sample.zip", 30000);
}
const opens = [];
const unzip = [];
const bigLoad = load();
for (let i = 0; i < runs; i++) {
  // Another archive first, so each round opens the large one afresh.
  await timedRun(bin, ["sample.zip"], { cwd: dir });
  await verdictOf(w.driver, "sample.zip", 30000);
  await sleep(500);
  const t0 = performance.now();
  await timedRun(bin, ["big.zip"], { cwd: dir });
  if (!(await verdictOf(w.driver, "big.zip", 120000))) throw new Error("no verdict of the 100k-entry ZIP");
  opens.push(performance.now() - t0);
  unzip.push(await timedRun("unzip", ["-l", join(dir, "big.zip")], { stdio: ["ignore", "ignore", "ignore"] }));
}
await stopWindow(w);
rmSync(dir, { recursive: true, force: true });

const ms = (xs) => `${median(xs).toFixed(0)} ms`;
console.log(`Window start-up and hand-over (median of ${runs}; load average at the start of each row)`);
console.log(
  `  second launch, process start to exit     ${ms(exits).padStart(9)}   (goal < 500 ms)   load ${handoverLoad}`,
);
console.log(
  `  cold start to verdict of sample.zip      ${ms(cold).padStart(9)}   (goal <= 1500 ms idle)   load ${coldLoad}`,
);
console.log(
  `  ${entries.toLocaleString("en")}-entry ZIP handed over, to verdict ${ms(opens).padStart(9)}   unzip -l ${ms(unzip)}   ` +
    `${(median(opens) / median(unzip)).toFixed(1)}x (goal <= 3x)   load ${bigLoad}`,
);
