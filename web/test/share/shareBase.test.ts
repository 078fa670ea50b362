import { describe, expect, it } from "vitest";
import { shareBase } from "../../src/share/share";

describe("shareBase", () => {
  it.each([
    ["https://veskar.test/?lang=ko#r=abc", "https://veskar.test/"],
    ["http://127.0.0.1:8080/index.html?x=1", "http://127.0.0.1:8080/index.html"],
    // The desktop window's private address and a page opened from disk point at the site.
    ["veskar://localhost/index.html#r=abc", "https://site.test/"],
    ["file:///home/u/veskar/index.html", "https://site.test/"],
  ])("%s → %s", (address, base) => {
    expect(shareBase(address, "https://site.test")).toBe(base);
  });
});
