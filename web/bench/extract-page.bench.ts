// Extract-all of a ZIP of 10,000 small files in the real page in Chromium ("Extract to a folder…",
// a folder of the origin-private file system, until "Extracted N files" shows), beside the
// browser's own floor measured in the same run: the same names and sizes written straight through
// the folder interface, 16 files at once, with nothing else done. `bsdtar -xf` of the same file is
// printed for reference; in a browser the floor, not bsdtar, is the measure. Median of 3, load
// printed. Prints figures; asserts nothing.
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, renameSync, rmSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import type { Page } from "playwright-core";
import { launchBrowser, serveDist } from "../test/e2e/browser";
import { pickPrivateFolder } from "../test/e2e/pickedFolder";

const runs = 3;
const atOnce = 16;
const data = process.env.VESKAR_BENCH_DATA ?? resolve(import.meta.dirname, "../../build/bench-data");
const zip = join(data, "small-10k.zip");
if (!existsSync(zip)) {
  mkdirSync(data, { recursive: true });
  execFileSync("python3", [resolve(import.meta.dirname, "zip-small-files.py"), `${zip}.part`]);
  renameSync(`${zip}.part`, zip);
}

/** Path and size of every file in the archive, as `unzip -Z1`/`-l` would give them. */
function filesOf(path: string): [string, number][] {
  const listing = execFileSync("python3", [
    "-c",
    "import json, sys, zipfile; print(json.dumps([[i.filename, i.file_size] for i in zipfile.ZipFile(sys.argv[1]).infolist() if not i.is_dir()]))",
    path,
  ]);
  return JSON.parse(listing.toString()) as [string, number][];
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[xs.length >> 1]!;
const load = () => loadavg()[0]!.toFixed(1);
const seconds = (ms: number) => `${(ms / 1000).toFixed(2)} s`;

/** Empties the origin-private file system, so each run writes into a fresh folder. */
const clearPrivateFolders = (page: Page) =>
  page.evaluate(async () => {
    const root = await navigator.storage.getDirectory();
    for await (const name of (root as unknown as { keys(): AsyncIterable<string> }).keys())
      await root.removeEntry(name, { recursive: true });
  });

/** The page's extract-all: from the click to the status line that says it is done, in the page. */
async function pageExtract(page: Page, url: string): Promise<number> {
  await page.goto(url);
  await clearPrivateFolders(page);
  await page.setInputFiles("#file", zip);
  await page.waitForSelector("#result:not([hidden]) .badge", { timeout: 120_000 });
  await page.evaluate(() => {
    const marks = { start: 0, end: 0 };
    (window as unknown as { __extract: typeof marks }).__extract = marks;
    const status = document.getElementById("status")!;
    new MutationObserver(() => {
      if (!marks.end && /^Extracted /.test(status.textContent ?? "")) marks.end = performance.now();
    }).observe(status, { childList: true, subtree: true, characterData: true });
    document.getElementById("extract")!.addEventListener("click", () => (marks.start = performance.now()), true);
  });
  await page.click("#extract");
  await page.waitForFunction(() => (window as unknown as { __extract: { end: number } }).__extract.end > 0, null, {
    timeout: 600_000,
  });
  const marks = await page.evaluate(
    () => (window as unknown as { __extract: { start: number; end: number } }).__extract,
  );
  return marks.end - marks.start;
}

/** The floor: the same names and sizes written straight into a private folder, `atOnce` at a time. */
async function floorWrite(page: Page, url: string, files: [string, number][]): Promise<number> {
  await page.goto(url);
  await clearPrivateFolders(page);
  // No named functions inside: the page has no helper for the names the bundler would keep.
  return page.evaluate(
    async ({ files, atOnce }) => {
      const root = await (await navigator.storage.getDirectory()).getDirectoryHandle("floor", { create: true });
      // Every folder first (20 of them), then the files.
      const folders = new Map<string, FileSystemDirectoryHandle>();
      const t0 = performance.now();
      for (const [path] of files) {
        let folder = root;
        let at = 0;
        for (let cut = path.indexOf("/"); cut >= 0; cut = path.indexOf("/", cut + 1)) {
          const name = path.slice(0, cut);
          let known = folders.get(name);
          if (!known) {
            known = await folder.getDirectoryHandle(path.slice(at, cut), { create: true });
            folders.set(name, known);
          }
          folder = known;
          at = cut + 1;
        }
      }
      let next = 0;
      await Promise.all(
        Array.from({ length: atOnce }, async () => {
          while (next < files.length) {
            const [path, size] = files[next++]!;
            const cut = path.lastIndexOf("/");
            const folder = cut < 0 ? root : folders.get(path.slice(0, cut))!;
            const handle = await folder.getFileHandle(path.slice(cut + 1), { create: true });
            const out = await handle.createWritable();
            await out.write(new Uint8Array(size).fill(0x61));
            await out.close();
          }
        }),
      );
      return performance.now() - t0;
    },
    { files, atOnce },
  );
}

function bsdtarExtract(): number {
  const out = mkdtempSync(join(tmpdir(), "veskar-bench-bsdtar-"));
  try {
    const t0 = performance.now();
    const r = spawnSync("bsdtar", ["-xf", zip, "-C", out], { stdio: "ignore" });
    if (r.status !== 0) throw new Error(`bsdtar -xf ${zip} failed`);
    return performance.now() - t0;
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
}

const files = filesOf(zip);
const server = await serveDist();
const browser = await launchBrowser();
try {
  const loadBefore = load();
  const ours: number[] = [];
  const floor: number[] = [];
  const bsdtar: number[] = [];
  for (let run = 0; run < runs; run++) {
    // A fresh context each round: its private folders start empty and hold nothing of the last.
    for (const [into, measure] of [
      [ours, (page: Page) => pageExtract(page, server.url)],
      [floor, (page: Page) => floorWrite(page, server.url, files)],
    ] as const) {
      const context = await browser.newContext();
      await context.addInitScript(pickPrivateFolder);
      const page = await context.newPage();
      into.push(await measure(page));
      await clearPrivateFolders(page);
      await context.close();
    }
    bsdtar.push(bsdtarExtract());
  }
  const a = median(ours);
  const b = median(floor);
  console.log(
    `page extract-all, ${files.length.toLocaleString("en")} small files, Chromium: ${seconds(a)}; ` +
      `the folder interface's floor (same names and sizes, ${atOnce} at once) ${seconds(b)}; ratio ${(a / b).toFixed(2)}× ` +
      `(goal ≤ 1.5×); bsdtar -xf ${seconds(median(bsdtar))} (median of ${runs}; load ${loadBefore} → ${load()})`,
  );
} finally {
  await browser.close();
  await server.close();
}
