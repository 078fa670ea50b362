// Layout at phone width and on a second open, in Chromium against web/dist: nothing scrolls
// sideways, the benchmark table stays in its card, the shared verdict keeps its own case, long
// names wrap between folders, and a second archive opens at its top with its verdict in sight.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { launchBrowser, serveDist } from "./browser";
import { zipOf } from "./pageFixtures";
import { encodeReport } from "../../src/share/report";

const phone = { width: 375, height: 667 };
let browser: Browser;
let server: { url: string; close: () => Promise<void> };
let dir: string;

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "veskar-layout-"));
  const text = (s: string) => new TextEncoder().encode(s);
  zipOf(join(dir, "long-names.zip"), [
    ["documents/quarterly-reports/archive-of-previous-years/financial-statements/summary-for-the-board.txt", text("x")],
    ["photos/holiday in the south/the beach on the second day with everyone.jpg", text("y")],
  ]);
  zipOf(
    join(dir, "many.zip"),
    Array.from({ length: 200 }, (_, i) => [`files/f${String(i).padStart(3, "0")}.txt`, text(String(i))] as const),
  );
  zipOf(join(dir, "second.zip"), [["../second-escape.txt", text("z")]]);
  server = await serveDist();
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
});

async function phonePage(hash = ""): Promise<Page> {
  const page = await browser.newPage({ viewport: phone });
  await page.goto(server.url + hash);
  return page;
}

const sideways = (page: Page) => page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);

describe("at phone width", () => {
  it("the intro does not scroll sideways", async () => {
    const page = await phonePage();
    await page.waitForSelector("#intro:not([hidden])");
    expect(await sideways(page)).toBe(0);
    await page.close();
  });

  it("the benchmark table stays inside its card, and the page does not scroll sideways", async () => {
    const page = await phonePage("#benchmark");
    await page.waitForSelector("#bench:not([hidden]) table.bench tbody tr");
    const [card, table] = await Promise.all(
      ["#bench-card", "#bench-card table.bench"].map((s) =>
        page.locator(s).evaluate((e) => e.getBoundingClientRect().right),
      ),
    );
    expect(table).toBeLessThanOrEqual(card);
    expect(await sideways(page)).toBe(0);
    await page.close();
  });

  it("the shared report's verdict heading keeps its own case", async () => {
    const report = encodeReport({
      v: 1,
      name: "photos.zip",
      level: "danger",
      files: 3,
      size: 1200,
      type: "zip",
      cats: { image: 3 },
      findings: [["PATH_TRAVERSAL", 1, "danger"]],
      blocked: 1,
    });
    const page = await phonePage(`#r=${report}`);
    await page.waitForSelector("#report:not([hidden]) .verdict h2");
    const heading = page.locator("#report-card .verdict h2");
    expect(await heading.textContent()).toBe("Do not extract");
    expect(await heading.evaluate((e) => getComputedStyle(e).textTransform)).toBe("none");
    expect(await heading.evaluate((e) => getComputedStyle(e).fontSize)).toBe("22px");
    expect(await sideways(page)).toBe(0);
    await page.close();
  });

  it("long names wrap only between folders and words, never inside one", async () => {
    const page = await phonePage();
    await page.setInputFiles("#file", join(dir, "long-names.zip"));
    await page.waitForSelector("#result:not([hidden]) .badge");
    // Where each visual line of a name cell starts, told by the character after the break.
    const breaks = await page.locator("#list td.name").evaluateAll((cells) =>
      cells.map((cell) => {
        const text = cell.querySelector(".dir")?.textContent ?? "";
        const all = text + (cell.querySelector(".file")?.textContent ?? "");
        const range = document.createRange();
        const starts: number[] = [];
        let top = -Infinity;
        let at = 0;
        const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          if (node.parentElement?.classList.contains("tag")) continue;
          for (let i = 0; i < node.textContent!.length; i++, at++) {
            range.setStart(node, i);
            range.setEnd(node, i + 1);
            const rect = range.getClientRects()[0];
            if (rect && rect.top > top + 2) {
              if (at > 0) starts.push(at);
              top = rect.top;
            }
          }
        }
        return { all, before: starts.map((i) => all[i - 1]) };
      }),
    );
    expect(breaks.some((b) => b.before.length > 0)).toBe(true);
    for (const { all, before } of breaks)
      for (const ch of before) expect(`/-_ `.includes(ch), `${all}: broke after "${ch}"`).toBe(true);
    expect(await sideways(page)).toBe(0);
    await page.close();
  });
});

describe("a second open", () => {
  it("starts at the new archive's top, with its verdict in sight", async () => {
    const page = await phonePage();
    await page.setInputFiles("#file", join(dir, "many.zip"));
    await page.waitForSelector("#result:not([hidden]) .badge");
    await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    expect(await page.evaluate(() => window.scrollY)).toBeGreaterThan(300);

    await page.setInputFiles("#file", join(dir, "second.zip"));
    await page.waitForFunction(() => document.querySelector("#summary .archive-name")?.textContent === "second.zip");
    expect(await page.textContent("#security .badge")).toBe("Dangerous");
    // The scroll comes with the frame that lays the new view out.
    await page.evaluate(() => new Promise<void>((r) => requestAnimationFrame(() => setTimeout(r))));
    const name = await page.locator("#summary .archive-name").boundingBox();
    const badge = await page.locator("#security .badge").boundingBox();
    expect(name!.y).toBeGreaterThanOrEqual(-1);
    expect(badge!.y + badge!.height).toBeLessThanOrEqual(phone.height);
    await page.close();
  });
});
