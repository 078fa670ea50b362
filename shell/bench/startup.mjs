// Time from process start to the first painted page, and resident memory of the process tree:
// the Veskar window (WebKitGTK) beside the same page in headless Chromium. Prints figures only.
// Run under a display with a session bus: scripts/bench.sh does that.
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { WebDriver, freePort, sleep, waitFor } from "../tests/e2e/webdriver.mjs";

const repo = resolve(import.meta.dirname, "../..");
const bin = process.env.VESKAR_BIN ?? join(repo, "build/native/veskar");
const runs = Number(process.env.BENCH_RUNS ?? 3);
const { chromium } = await import(join(repo, "web/node_modules/playwright-core/index.mjs"));
const { startServer } = await import(join(repo, "web/scripts/serve.mjs"));

function children() {
  const map = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!map.has(ppid)) map.set(ppid, []);
      map.get(ppid).push(Number(name));
    } catch {}
  }
  return map;
}

// Sum of RSS and PSS (kB) over a process and all its descendants.
function treeMemory(pid) {
  const kids = children();
  const all = [];
  const stack = [pid];
  while (stack.length) {
    const p = stack.pop();
    all.push(p);
    stack.push(...(kids.get(p) ?? []));
  }
  let rss = 0;
  let pss = 0;
  for (const p of all) {
    try {
      const text = readFileSync(`/proc/${p}/smaps_rollup`, "utf8");
      rss += Number(/^Rss:\s+(\d+)/m.exec(text)?.[1] ?? 0);
      pss += Number(/^Pss:\s+(\d+)/m.exec(text)?.[1] ?? 0);
    } catch {}
  }
  return { processes: all.length, rssMB: rss / 1024, pssMB: pss / 1024 };
}

const firstPaintScript = () => {
  const paint =
    performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint") ??
    performance.getEntriesByType("paint")[0];
  return paint ? performance.timeOrigin + paint.startTime : null;
};

const readSizeMB = 64;

async function measureVeskar() {
  const dir = mkdtempSync(join(tmpdir(), "veskar-bench-"));
  // A file the shell hands to the page, to time the whole-file read over the page-call channel: an
  // archive, which the page keeps open (a file it cannot open it lets go, and may no longer read).
  writeFileSync(join(dir, "big.bin"), randomBytes(readSizeMB << 20));
  execFileSync("zip", ["-q0", "big.zip", "big.bin"], { cwd: dir });
  const inspector = await freePort();
  const started = Date.now();
  const app = spawn(bin, [], {
    cwd: dir,
    env: { ...process.env, VESKAR_AUTOMATION: "1", WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}` },
    stdio: "ignore",
  });
  const driver = await WebDriver.attach(inspector);
  const painted = await waitFor(async () => (await driver.run(firstPaintScript)).ok, 20000, 50);
  await sleep(2000); // let the page settle before reading memory
  const memory = treeMemory(app.pid);
  // A second launch hands the file over; the page may read only what the shell handed it.
  await new Promise((r) => spawn(bin, ["big.zip"], { cwd: dir, stdio: "ignore" }).on("exit", r));
  await sleep(500);
  const read = await driver.run(
    async (path) => {
      const t0 = performance.now();
      const bytes = await window.__VESKAR__.fs.readFile(path);
      return { ms: performance.now() - t0, length: bytes.length };
    },
    join(dir, "big.zip"),
  );
  await driver.close();
  app.kill("SIGTERM");
  await new Promise((r) => app.on("exit", r));
  rmSync(dir, { recursive: true, force: true });
  if (!read.ok) console.error(`fs.readFile failed: ${JSON.stringify(read)}`);
  return { firstPaintMs: painted - started, readMs: read.ok?.ms ?? NaN, ...memory };
}

async function measureChromium(url) {
  const started = Date.now();
  const server = await chromium.launchServer({
    executablePath: process.env.CHROMIUM_PATH ?? "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
  });
  const browser = await chromium.connect(server.wsEndpoint());
  const page = await browser.newPage({ viewport: { width: 1140, height: 760 } });
  await page.goto(url);
  const painted = await waitFor(() => page.evaluate(firstPaintScript), 20000, 50);
  await sleep(2000);
  const memory = treeMemory(server.process().pid);
  await browser.close();
  await server.close();
  return { firstPaintMs: painted - started, ...memory };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
function report(name, samples) {
  const f = (k, d = 0) => median(samples.map((s) => s[k])).toFixed(d);
  console.log(
    `${name.padEnd(26)} first paint ${f("firstPaintMs")} ms   process tree ${f("processes")} processes, ` +
      `RSS ${f("rssMB")} MB, PSS ${f("pssMB")} MB   (median of ${samples.length})`,
  );
}

const veskar = [];
for (let i = 0; i < runs; i++) veskar.push(await measureVeskar());
report("Veskar window (WebKitGTK)", veskar);
console.log(
  `${"".padEnd(26)} fs.readFile of ${readSizeMB} MB the shell handed over: ` +
    `${median(veskar.map((s) => s.readMs)).toFixed(0)} ms`,
);

const site = await startServer(0);
const url = `http://127.0.0.1:${site.address().port}/index.html`;
const chrome = [];
for (let i = 0; i < runs; i++) chrome.push(await measureChromium(url));
site.close();
report("Chromium headless (page)", chrome);
console.log("First paint counts from process start; Chromium's includes the browser's own start.");
