// Compress mode in the real page in Chromium: 1,000 files of 100 KB picked as a folder, from the
// click on "Create ZIP" to the saved download, beside `zip -r` (level 6, the same files) in the same
// run, median of 3. Also the longest main-thread task while the page compresses (Long Tasks API).
// Prints figures; asserts nothing. Data lives in build/bench-data (VESKAR_BENCH_DATA).
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, rmSync, statSync } from "node:fs";
import { loadavg } from "node:os";
import { join, resolve } from "node:path";
import { performance } from "node:perf_hooks";
import { launchBrowser, serveDist } from "../test/e2e/browser";

const data = process.env.VESKAR_BENCH_DATA ?? resolve(import.meta.dirname, "../../build/bench-data");
const source = join(data, "compress-1000x100k");
const rounds = 3;

// Text of made-up words: it compresses about as ordinary documents do (100 MB to about 42 MB).
if (!existsSync(join(source, "done"))) {
  console.log(`  (making ${source})`);
  rmSync(source, { recursive: true, force: true });
  execFileSync("python3", [
    "-c",
    `
import os, random, sys
random.seed(7)
letters = "abcdefghijklmnopqrstuvwxyz"
words = ["".join(random.choice(letters) for _ in range(random.randint(2, 10))) for _ in range(2000)]
root = sys.argv[1]
for i in range(1000):
    folder = os.path.join(root, "files", f"dir{i // 100:02d}")
    os.makedirs(folder, exist_ok=True)
    parts, n = [], 0
    while n < 102400:
        w = random.choice(words) + (" " if random.random() > 0.08 else ".\\n")
        parts.append(w)
        n += len(w)
    with open(os.path.join(folder, f"file{i:04d}.txt"), "wb") as f:
        f.write("".join(parts).encode()[:102400])
open(os.path.join(root, "done"), "w").close()
`,
    source,
  ]);
}
const folder = join(source, "files");

const load = () =>
  loadavg()
    .map((x) => x.toFixed(1))
    .join(" ");
const median = (values: number[]) => [...values].sort((x, y) => x - y)[values.length >> 1]!;
const seconds = (ms: number) => `${(ms / 1000).toFixed(3)} s`;

// Every long task of the page, from the moment the test asks.
const watchLongTasks = () => {
  const scope = window as unknown as { __longTasks: Array<[number, number]> };
  scope.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) scope.__longTasks.push([entry.startTime, entry.duration]);
  }).observe({ type: "longtask", buffered: false });
};

const server = await serveDist();
const browser = await launchBrowser();
const ours: number[] = [];
const longest: number[] = [];
const theirs: number[] = [];
let zipSize = 0;
let oursSize = 0;
let workers = 0;
console.log(`compress 1,000 x 100 KB files (${(1000 * 102400) / 1e6} MB), load before: ${load()}`);
try {
  for (let round = 0; round < rounds; round++) {
    const context = await browser.newContext({ acceptDownloads: true });
    const page = await context.newPage();
    await page.addInitScript(watchLongTasks);
    await page.goto(server.url);
    workers = await page.evaluate(() => navigator.hardwareConcurrency);
    await page.click("#mode-compress");
    await page.setInputFiles("#cdir", folder);
    await page.waitForFunction(() => document.querySelectorAll("#clist li").length === 1000, null, {
      timeout: 300_000,
    });
    const pageStart = await page.evaluate(() => {
      (window as unknown as { __longTasks: unknown[] }).__longTasks.length = 0;
      return performance.now();
    });
    const start = performance.now();
    const [download] = await Promise.all([
      page.waitForEvent("download", { timeout: 300_000 }),
      page.click("#cmake", { noWaitAfter: true }),
    ]);
    const saved = await download.path();
    ours.push(performance.now() - start);
    oursSize = statSync(saved).size;
    const tasks = await page.evaluate(
      () => (window as unknown as { __longTasks: Array<[number, number]> }).__longTasks,
    );
    longest.push(Math.max(0, ...tasks.map(([, duration]) => duration)));
    // Where the long tasks fell, so the one to split can be found: start after the click, length.
    const timeline = tasks.map(([at, duration]) => `${(at - pageStart).toFixed(0)}+${duration.toFixed(0)}`);
    await context.close();

    const out = join(data, "compress-zip-r.zip");
    rmSync(out, { force: true });
    const t0 = performance.now();
    const r = spawnSync("zip", ["-q", "-r", "-6", out, "files"], {
      cwd: source,
      stdio: ["ignore", "ignore", "inherit"],
    });
    theirs.push(performance.now() - t0);
    if (r.status !== 0) console.log(`  zip -r failed (${r.status})`);
    zipSize = statSync(out).size;
    rmSync(out, { force: true });
    console.log(
      `  round ${round + 1}: page ${seconds(ours[round]!)} (longest main-thread task ${longest[round]!.toFixed(0)} ms), ` +
        `zip -r ${seconds(theirs[round]!)}; load ${load()}`,
    );
    if (timeline.length) console.log(`    long tasks (ms after the click + length): ${timeline.join(" ")}`);
  }
} finally {
  await browser.close();
  await server.close();
}
const [page, zip] = [median(ours), median(theirs)];
console.log(
  `  page (Chromium, ${workers} cores): click to saved ZIP ${seconds(page)} → ${(oursSize / 1e6).toFixed(1)} MB`,
);
console.log(`  zip -r -6:                       ${seconds(zip)} → ${(zipSize / 1e6).toFixed(1)} MB`);
console.log(
  `  ratio ${(page / zip).toFixed(2)}x (goal at most 2x); longest main-thread task ${Math.max(...longest).toFixed(0)} ms (goal at most 200 ms; tasks under 50 ms are not reported)`,
);
console.log(`  load after: ${load()}`);
