// Open-to-verdict time of the main page in Chromium for a ZIP of 100,000 entries: from the
// picker's change event to the safety card's verdict badge, measured inside the page.
import { execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, serveDist } from "../test/e2e/browser";

const entries = 100_000;
const runs = 3;

function makeZip(): string {
  const out = join(mkdtempSync(join(tmpdir(), "veskar-bench-")), "many-100k.zip");
  execFileSync("python3", [
    "-c",
    `import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED) as z:
    for i in range(int(sys.argv[2])):
        z.writestr(f"project/dir{i // 1000:03d}/file{i:06d}.txt", b"x")`,
    out,
    String(entries),
  ]);
  return out;
}

const timeVerdict = () => {
  const marks = { start: 0, verdict: 0 };
  (window as unknown as { __marks: typeof marks }).__marks = marks;
  document.addEventListener("change", () => (marks.start = performance.now()), true);
  new MutationObserver(() => {
    if (!marks.verdict && marks.start && document.querySelector("#security .badge")) marks.verdict = performance.now();
  }).observe(document, { childList: true, subtree: true });
};

const zip = makeZip();
const server = await serveDist();
const browser = await launchBrowser();
const times: number[] = [];
try {
  for (let run = 0; run < runs; run++) {
    const page = await browser.newPage();
    await page.addInitScript(timeVerdict);
    await page.goto(server.url);
    await page.setInputFiles("#file", zip);
    await page.waitForFunction(
      () => (window as unknown as { __marks: { verdict: number } }).__marks.verdict > 0,
      null,
      {
        timeout: 120_000,
      },
    );
    const marks = await page.evaluate(
      () => (window as unknown as { __marks: { start: number; verdict: number } }).__marks,
    );
    const rows = await page.locator("#list tr").count();
    times.push(marks.verdict - marks.start);
    console.log(
      `run ${run + 1}: ${(marks.verdict - marks.start).toFixed(0)} ms (${rows} rows drawn, ${await page.textContent("#list-more")})`,
    );
    await page.close();
  }
} finally {
  await browser.close();
  await server.close();
}
times.sort((a, b) => a - b);
console.log(
  `open-to-verdict, ${entries.toLocaleString("en")} entries, Chromium: median ${times[Math.floor(runs / 2)].toFixed(0)} ms (goal < 2000 ms)`,
);
