import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser } from "playwright-core";
import { launchBrowser } from "./browser";

// The lane's own check that Debian's Chromium starts and runs page script.
describe("chromium", () => {
  let browser: Browser;
  beforeAll(async () => {
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
  });

  it("evaluates script in a blank page", async () => {
    const page = await browser.newPage();
    expect(await page.evaluate(() => new TextDecoder("euc-kr").decode(new Uint8Array([0xb0, 0xa1])))).toBe("가");
  });
});
