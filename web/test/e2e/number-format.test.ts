import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { build } from "esbuild";
import { fileURLToPath } from "node:url";
import { launchBrowser } from "./browser";
import { numberCases } from "../i18n/number-cases";

// formatNumber leans on the browser's CLDR data; the page must write numbers as Node's tests expect.
describe("formatNumber in Chromium", () => {
  let browser: Browser;
  let page: Page;

  beforeAll(async () => {
    const bundled = await build({
      entryPoints: [fileURLToPath(new URL("../../src/i18n/translate.ts", import.meta.url))],
      bundle: true,
      format: "iife",
      globalName: "veskarI18n",
      write: false,
      logLevel: "silent",
    });
    browser = await launchBrowser();
    page = await browser.newPage();
    await page.setContent("<!doctype html><title>numbers</title>");
    await page.addScriptTag({ content: bundled.outputFiles[0].text });
  });
  afterAll(async () => {
    await browser?.close();
  });

  it.each(numberCases)("%s writes %d as %j", async (language, value, written) => {
    const result = await page.evaluate(
      ([code, n]) => {
        const i18n = (globalThis as unknown as { veskarI18n: typeof import("../../src/i18n/translate") }).veskarI18n;
        i18n.setLanguage(code);
        return [i18n.currentLanguage(), i18n.formatNumber(n)];
      },
      [language, value] as const,
    );
    expect(result).toEqual([language, written]);
  });
});
