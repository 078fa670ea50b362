// What people meet on the page in Chromium against web/dist: every language shows its own text
// for every marked key and count, a long archive name stays inside its cards (result and shared
// report), the entry list is a list box people can move through with the keyboard, and the sample
// says when it is offline.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { languages, reviewedLanguages, stringTables } from "../../src/i18n";
import { englishFallbackKeys } from "../../src/i18n/coverage";
import { launchBrowser, serveDist } from "./browser";
import { zipOf } from "./pageFixtures";
import { encodeReport } from "../../src/share/report";

let browser: Browser;
let server: { url: string; close: () => Promise<void> };
let dir: string;
const longName = `${"Quarterly_Report_Final_Version_".repeat(5)}2026.zip`;

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "veskar-pagetext-"));
  const text = (s: string) => new TextEncoder().encode(s);
  // Two top-level entries, so the hint names a new folder made from the archive's name.
  zipOf(join(dir, longName), [
    ["summary.txt", text("a")],
    ["data/table.csv", text("b,c")],
  ]);
  zipOf(join(dir, "three.zip"), [
    ["docs/readme.txt", text("hello")],
    ["../escape.txt", text("x")],
    ["photo.png", text("not really a png")],
  ]);
  zipOf(join(dir, "one.zip"), [["only.exe", text("MZ")]]);
  server = await serveDist();
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
});

async function openPage(query = "", viewport = { width: 1280, height: 900 }): Promise<Page> {
  const page = await browser.newPage({ viewport });
  await page.goto(server.url + query);
  await page.waitForSelector("#intro:not([hidden])");
  return page;
}

async function openArchive(page: Page, file: string): Promise<void> {
  await page.setInputFiles("#file", join(dir, file));
  await page.waitForSelector("#result:not([hidden]) #list tr");
}

/** The text of a counted key in a language, as the tables give it for n. */
function counted(code: string, key: string, n: number): string {
  const table = stringTables.get(code)!;
  const form = `${key}.${new Intl.PluralRules(code).select(n)}`;
  const text = table[form] ?? table[`${key}.other`];
  return text.replace("{n}", new Intl.NumberFormat(code).format(n));
}

describe.each(languages.map((l) => l.code))("in %s", (code) => {
  const table = stringTables.get(code)!;
  const english = stringTables.get("en")!;

  it("every marked text and every count of the result is the language's own", async () => {
    const page = await openPage(`?lang=${code}`);
    await openArchive(page, "one.zip");
    const marks = await page.evaluate(() =>
      [...document.querySelectorAll("[data-i18n], [data-i18n-placeholder]")].map((e) => {
        const key = e.getAttribute("data-i18n") ?? e.getAttribute("data-i18n-placeholder")!;
        return [key, e.hasAttribute("data-i18n") ? e.textContent : e.getAttribute("placeholder")] as const;
      }),
    );
    const wrong = marks.filter(([key, shown]) => {
      const fallsBack = !reviewedLanguages.has(code) && englishFallbackKeys.has(key);
      return shown !== (fallsBack ? (table[key] ?? english[key]) : table[key]);
    });
    expect(wrong).toEqual([]);
    const line = await page.locator("#summary .one-line").textContent();
    expect(line!.startsWith(counted(code, "sum.files", 1))).toBe(true);
    const chip = await page.locator("#summary .chip").first().textContent();
    expect(chip).toContain(counted(code, "cat.executable", 1).replace(/\{n\}/, ""));
    await page.close();
  });
});

// A 200-character name without spaces, as a shared report carries it at most, and a finding code
// without a label, which the report shows as it is.
const sharedReport = encodeReport({
  v: 1,
  name: `${"Quarterly_Report_Final_Version_".repeat(6)}2026-q4_v2.zip`,
  level: "caution",
  files: 2,
  size: 1200,
  type: "zip",
  cats: { document: 2 },
  findings: [["FINDING_OF_A_LATER_RELEASE_WITHOUT_LABEL", 3, "warn"]],
  blocked: 0,
});

describe.each([375, 1280])("at %i px", (width) => {
  it.each([
    {
      view: "result",
      cards: "#result .card",
      show: (page: Page) => openArchive(page, longName),
      shown: "#summary .hint",
      part: "Quarterly_Report_Final_Version_",
    },
    {
      view: "shared report",
      cards: "#report-card",
      show: async (page: Page) => {
        await page.goto(`${server.url}#r=${sharedReport}`);
        await page.waitForSelector("#report:not([hidden]) .verdict");
      },
      shown: "#report-card .archive-name",
      part: "2026-q4_v2.zip",
    },
  ])("an archive name without spaces wraps inside the $view view's cards", async ({ cards, show, shown, part }) => {
    const page = await openPage("", { width, height: 800 });
    await show(page);
    const result = await page.evaluate(
      (selector) => ({
        sideways: document.documentElement.scrollWidth - document.documentElement.clientWidth,
        // Every run of text, not only every box: a box can keep its width while its text runs out.
        beyond: [...document.querySelectorAll(selector)].flatMap((card) => {
          const edge = card.getBoundingClientRect().right;
          const texts = document.createTreeWalker(card, NodeFilter.SHOW_TEXT);
          const out: string[] = [];
          for (let node = texts.nextNode(); node; node = texts.nextNode()) {
            const range = document.createRange();
            range.selectNodeContents(node);
            if (range.getBoundingClientRect().right > edge + 0.5) out.push(`${card.id}: ${node.textContent}`);
          }
          return out;
        }),
      }),
      cards,
    );
    expect(await page.textContent(shown)).toContain(part);
    expect(result.beyond).toEqual([]);
    expect(result.sideways).toBe(0);
    await page.close();
  });
});

describe("the entry list", () => {
  it("is a list box of named options with one selected, each a tab stop, moved through by arrow keys", async () => {
    const page = await openPage();
    await openArchive(page, "three.zip");
    const list = page.getByRole("listbox", { name: "Contents" });
    const options = list.getByRole("option");
    expect(await options.count()).toBe(3);
    // Names from Chromium's accessibility tree: the whole path, the size, and the blocked state.
    const names = await options.evaluateAll((rows) => rows.map((r) => r.getAttribute("aria-label")));
    expect(names).toEqual(expect.arrayContaining(["docs/readme.txt, 5 B", "../escape.txt, 1 B, blocked"]));
    await expect(page.getByRole("option", { name: "docs/readme.txt, 5 B" }).count()).resolves.toBe(1);
    expect(await options.evaluateAll((rows) => rows.map((r) => r.getAttribute("aria-selected")))).toEqual([
      "false",
      "false",
      "false",
    ]);
    expect(await options.evaluateAll((rows) => rows.every((r) => (r as HTMLElement).tabIndex === 0))).toBe(true);

    const focusedIndex = () =>
      page.evaluate(() => [...document.querySelectorAll("#list tr")].indexOf(document.activeElement as Element));
    await options.first().focus();
    for (const [key, expected] of [
      ["ArrowDown", 1],
      ["ArrowDown", 2],
      ["ArrowDown", 2],
      ["Home", 0],
      ["ArrowUp", 0],
      ["End", 2],
      ["ArrowUp", 1],
    ] as const) {
      await page.keyboard.press(key);
      expect(await focusedIndex(), key).toBe(expected);
    }
    await page.keyboard.press("Enter");
    expect(await options.evaluateAll((rows) => rows.map((r) => r.getAttribute("aria-selected")))).toEqual([
      "false",
      "true",
      "false",
    ]);
    // The chosen row keeps the focus after the list is drawn again, and Space chooses too.
    expect(await focusedIndex()).toBe(1);
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press(" ");
    expect(await page.locator('#list tr[aria-selected="true"]').count()).toBe(1);
    expect(await focusedIndex()).toBe(2);
    expect(await page.locator("#list tr").nth(2).getAttribute("aria-selected")).toBe("true");
    // The filter box is named by a label of its own, not by its placeholder.
    expect(await page.getByRole("searchbox", { name: "Filter the list by name" }).count()).toBe(1);
    await page.close();
  });
});

describe("the sample button", () => {
  it("says the sample is not available offline when it was never fetched", async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(server.url);
    await page.waitForSelector("#intro:not([hidden])");
    await context.setOffline(true);
    await page.click("#sample");
    await page.waitForSelector("#error:not([hidden])");
    expect(await page.locator("#error").textContent()).toBe(stringTables.get("en")!["drop.sampleOffline"]);
    await context.close();
  });
});
