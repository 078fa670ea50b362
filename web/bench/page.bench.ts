// Open-to-verdict of the main page in Chromium for ZIPs of 10,000 and 100,000 entries, beside
// `unzip -l` of the same file in the same run: from the picker's change event to the frame that
// shows the safety card's verdict, measured inside the page. The file is picked 3 s after the
// page has loaded, as a person would at the quickest (the page readies its engine meanwhile), and
// once more the moment it has loaded, which no person does (a row without a goal). Also the longest task the page's
// own thread ran on the way, and where the time went: the engine still loading after the pick,
// the page's directory read and the engine's open up to the listing, the engine's walk, the
// worker's judging, the page's own work on the answer, and the drawing. VESKAR_BENCH_BASE names a
// second built site (another revision's web/dist): its opens alternate with this one's, so both
// rows meet the same load. Prints figures; asserts nothing.
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, renameSync } from "node:fs";
import { loadavg } from "node:os";
import { join, resolve } from "node:path";
import type { Page } from "playwright-core";
import { launchBrowser, serveDir } from "../test/e2e/browser";

const runs = 3;
const sizes = [
  { entries: 10_000, goalMs: 500 },
  { entries: 100_000, goalMs: 2000 },
];
const data = process.env.VESKAR_BENCH_DATA ?? resolve(import.meta.dirname, "../../build/bench-data");

function makeZip(entries: number): string {
  const out = join(data, `page-${entries / 1000}k.zip`);
  if (existsSync(out)) return out;
  mkdirSync(data, { recursive: true });
  execFileSync("python3", [
    "-c",
    `import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED) as z:
    for i in range(int(sys.argv[2])):
        z.writestr(f"project/dir{i // 1000:03d}/file{i:06d}.txt", b"x")`,
    `${out}.part`,
    String(entries),
  ]);
  renameSync(`${out}.part`, out);
  return out;
}

interface Marks {
  start: number;
  verdict: number;
  drawn: number;
  longest: number;
}

const timeVerdict = () => {
  const marks = { start: 0, verdict: 0, drawn: 0, longest: 0 };
  (window as unknown as { __marks: typeof marks }).__marks = marks;
  document.addEventListener("change", () => (marks.start = performance.now()), true);
  new MutationObserver(() => {
    if (marks.verdict || !marks.start || !document.querySelector("#security .badge")) return;
    marks.verdict = performance.now();
    // The frame that shows it: its layout and paint are done once a task after it runs.
    requestAnimationFrame(() => setTimeout(() => (marks.drawn = performance.now())));
  }).observe(document, { childList: true, subtree: true });
  new PerformanceObserver((list) => {
    for (const task of list.getEntries()) {
      if (marks.start && task.startTime >= marks.start && !marks.drawn)
        marks.longest = Math.max(marks.longest, task.duration);
    }
  }).observe({ type: "longtask", buffered: true });
};

/** The engine worker's own marks of this open ("engine:listed", ...), in the page's time. */
async function engineMarks(page: Page): Promise<Map<string, number>> {
  const pageOrigin = await page.evaluate(() => performance.timeOrigin);
  const marks = new Map<string, number>();
  for (const worker of page.workers()) {
    const seen = await worker
      .evaluate(() => ({
        origin: performance.timeOrigin,
        marks: performance.getEntriesByType("mark").map((m) => [m.name, m.startTime] as const),
      }))
      .catch(() => null);
    // The session's worker has listed; the spare started for the next open has only loaded.
    if (!seen?.marks.some(([name]) => name === "engine:judged")) continue;
    for (const [name, at] of seen.marks) marks.set(name, seen.origin + at - pageOrigin);
  }
  return marks;
}

/** Milliseconds of each step of one open, from the page's marks and the worker's. */
function stepsOf(marks: Marks, engine: Map<string, number>): number[] {
  const at = (name: string) => engine.get(name) ?? Number.NaN;
  return [
    Math.max(0, at("engine:loaded") - marks.start),
    at("engine:listing") - marks.start,
    at("engine:listed") - at("engine:listing"),
    at("engine:judged") - at("engine:listed"),
    marks.verdict - at("engine:judged"),
    marks.drawn - marks.verdict,
  ];
}
const stepNames = ["engine loading", "to the listing", "walk", "judge", "page", "draw"];

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[xs.length >> 1]!;
const load = () =>
  loadavg()
    .map((x) => x.toFixed(1))
    .join(" ");

const builds = [{ label: "", root: undefined as string | undefined }];
if (process.env.VESKAR_BENCH_BASE) {
  builds[0]!.label = "this build: ";
  builds.push({ label: "base build: ", root: resolve(process.env.VESKAR_BENCH_BASE) });
}
const servers = await Promise.all(builds.map((build) => serveDir(build.root)));
const browser = await launchBrowser();

const picks = [
  { label: "picked 3 s after the page loaded", afterMs: 3000, goal: true },
  { label: "picked the moment the page loaded", afterMs: 0, goal: false },
];

/** One open of `zip` through the page at `url`, picked `afterMs` after load: its marks and the engine's. */
async function openOnce(url: string, zip: string, afterMs: number): Promise<{ marks: Marks; steps: number[] }> {
  const page = await browser.newPage();
  await page.addInitScript(timeVerdict);
  await page.goto(url);
  if (afterMs > 0) await page.waitForTimeout(afterMs);
  await page.setInputFiles("#file", zip);
  await page.waitForFunction(() => (window as unknown as { __marks: Marks }).__marks.drawn > 0, null, {
    timeout: 120_000,
  });
  const marks = await page.evaluate(() => (window as unknown as { __marks: Marks }).__marks);
  const steps = stepsOf(marks, await engineMarks(page));
  await page.close();
  return { marks, steps };
}

try {
  for (const { entries, goalMs } of sizes) {
    const zip = makeZip(entries);
    for (const pick of picks) {
      const loadBefore = load();
      const rows = builds.map(() => ({
        ours: [] as number[],
        verdicts: [] as number[],
        longest: [] as number[],
        steps: [] as number[][],
      }));
      const theirs: number[] = [];
      for (let run = 0; run < runs; run++) {
        for (let b = 0; b < builds.length; b++) {
          const { marks, steps } = await openOnce(servers[b]!.url, zip, pick.afterMs);
          const row = rows[b]!;
          row.steps.push(steps);
          row.ours.push(marks.drawn - marks.start);
          row.verdicts.push(marks.verdict - marks.start);
          row.longest.push(marks.longest);
        }
        const t0 = performance.now();
        const listed = spawnSync("unzip", ["-l", zip], { stdio: "ignore" });
        if (listed.status !== 0) throw new Error(`unzip -l ${zip} failed`);
        theirs.push(performance.now() - t0);
      }
      const b = median(theirs);
      builds.forEach((build, i) => {
        const { ours, verdicts, longest, steps } = rows[i]!;
        const a = median(ours);
        const goal = pick.goal ? `goal ≤ ${goalMs / 1000} s; ` : "";
        console.log(
          `${build.label}page open-to-verdict, ${entries.toLocaleString("en")} entries, Chromium, ${pick.label}: ` +
            `${(a / 1000).toFixed(3)} s (verdict in the page ${(median(verdicts) / 1000).toFixed(3)} s, ` +
            `longest page task ${median(longest).toFixed(0)} ms); unzip -l ${(b / 1000).toFixed(3)} s; ` +
            `ratio ${(a / b).toFixed(2)}× (median of ${runs}; ${goal}load ${loadBefore} → ${load()})`,
        );
        const parts = stepNames.map((name, k) => `${name} ${median(steps.map((s) => s[k]!)).toFixed(0)} ms`);
        console.log(`  where the time went (medians): ${parts.join(", ")}`);
      });
    }
  }
} finally {
  await browser.close();
  for (const server of servers) await server.close();
}
