// @vitest-environment happy-dom
// The guide page's copy buttons, over the page as shipped.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { addCopyButtons } from "../../src/site/run/clients";

const page = readFileSync(join(__dirname, "../../public/clients/index.html"), "utf8");

describe("copy buttons", () => {
  let written: string[];
  beforeEach(() => {
    vi.useFakeTimers();
    document.documentElement.innerHTML = new DOMParser().parseFromString(page, "text/html").documentElement.innerHTML;
    written = [];
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: (t: string) => (written.push(t), Promise.resolve()) },
    });
    addCopyButtons(document);
  });
  afterEach(() => vi.useRealTimers());

  const buttons = () => [...document.querySelectorAll<HTMLButtonElement>("button.copy")];

  it("puts one button directly above each of the seven code blocks", () => {
    const blocks = [...document.querySelectorAll("pre")];
    expect(blocks).toHaveLength(7);
    expect(buttons().map((b) => b.nextElementSibling)).toEqual(blocks);
    expect(buttons().map((b) => [b.type, b.className, b.textContent])).toEqual(
      blocks.map(() => ["button", "btn copy", "복사"]),
    );
  });

  it("copies the block's plain text, placeholders as angle brackets", async () => {
    buttons()[0].click();
    await vi.advanceTimersByTimeAsync(0);
    expect(written[0]).toContain('"C:/Users/<당신>/Downloads"');
    expect(written[0].startsWith('{\n  "mcpServers"')).toBe(true);
    expect(buttons()[0].textContent).toBe("복사됨");
  });

  it("resets the label 1.5 s after the first click, even when clicked again", async () => {
    const button = buttons()[1];
    button.click();
    await vi.advanceTimersByTimeAsync(1000);
    button.click();
    await vi.advanceTimersByTimeAsync(500);
    expect(button.textContent).toBe("복사");
    await vi.advanceTimersByTimeAsync(1000);
    expect(button.textContent).toBe("복사");
  });

  it("does nothing visible when the clipboard is refused or missing", async () => {
    for (const value of [{ writeText: () => Promise.reject(new Error("denied")) }, undefined]) {
      Object.defineProperty(navigator, "clipboard", { configurable: true, value });
      buttons()[2].click();
      await vi.advanceTimersByTimeAsync(0);
      expect(buttons()[2].textContent).toBe("복사");
    }
  });
});
