// The main page end to end in Chromium against web/dist on 127.0.0.1: intake, the open flow with
// the real engine, the cards, the entry list, the preview and desktop mode.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { launchBrowser, serveDist } from "./browser";
import { makePageFixtures, previewLimit } from "./pageFixtures";

let browser: Browser;
let server: { url: string; close: () => Promise<void> };
let fixtures: Record<string, string>;

beforeAll(async () => {
  fixtures = makePageFixtures();
  server = await serveDist();
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
});

/** Records every message the page posts to a worker or port, to see what the engine was asked. */
const recordEngineCalls = () => {
  const calls: string[] = [];
  (window as unknown as { __engineCalls: string[] }).__engineCalls = calls;
  const describe = (value: unknown): string => {
    try {
      return JSON.stringify(value, (_k, v) => (v instanceof ArrayBuffer || ArrayBuffer.isView(v) ? "<bytes>" : v));
    } catch {
      return String(value);
    }
  };
  for (const proto of [Worker.prototype, MessagePort.prototype]) {
    const post = proto.postMessage as (this: unknown, ...args: unknown[]) => void;
    proto.postMessage = function (this: unknown, ...args: unknown[]) {
      calls.push(describe(args[0]));
      return post.apply(this, args);
    } as typeof proto.postMessage;
  }
};

async function freshPage(options: { query?: string; context?: BrowserContext } = {}): Promise<Page> {
  const context = options.context ?? (await browser.newContext());
  const page = await context.newPage();
  await page.addInitScript(recordEngineCalls);
  await page.goto(server.url + (options.query ?? ""));
  return page;
}

async function openSample(page: Page): Promise<void> {
  await page.click("#sample");
  await page.waitForSelector("#result:not([hidden]) .badge");
}

async function openFile(page: Page, path: string): Promise<void> {
  await page.setInputFiles("#file", path);
}

function rowFor(page: Page, path: string) {
  const slash = path.lastIndexOf("/");
  return page
    .locator("#list tr", {
      has: page.locator(".file", { hasText: new RegExp(`^${escapeRegExp(path.slice(slash + 1))}$`) }),
    })
    .filter({ has: page.locator(".dir", { hasText: path.slice(0, slash + 1) }) });
}

// Engine workers end and spares start once the page has been quiet a second: a loaded machine
// may take several for all of it.
const settled = { timeout: 20_000 };
const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

async function select(page: Page, path: string): Promise<void> {
  const slash = path.lastIndexOf("/");
  const row =
    slash < 0
      ? page.locator("#list tr", { has: page.locator(".file", { hasText: new RegExp(`^${escapeRegExp(path)}$`) }) })
      : rowFor(page, path);
  await row.click();
}

describe("the sample archive", () => {
  let page: Page;
  beforeAll(async () => {
    page = await freshPage();
    await openSample(page);
  });
  afterAll(async () => page.context().close());

  it("opens under its display name with the verdict Dangerous", async () => {
    expect(await page.textContent("#summary .archive-name")).toBe("Jeju-Trip-2026.zip");
    expect(await page.textContent("#summary .one-line")).toBe("7 files · 10.9 KB when extracted");
    expect(await page.textContent("#security .badge")).toBe("Dangerous");
    expect(await page.getAttribute("#security .badge", "class")).toBe("badge danger");
    expect(await page.isHidden("#intro")).toBe(true);
    expect(await page.isHidden("#landing")).toBe(true);
  });

  it("tags the traversal entry blocked, counts it, and never extracts it", async () => {
    const row = rowFor(page, "../../Windows/System32/evil.dll");
    expect(await row.locator(".tag.danger").textContent()).toBe("blocked");
    expect(await page.textContent("#security .blocked-note")).toBe(
      "1 unsafe item is blocked and will never be extracted.",
    );
    await row.click();
    await page.waitForSelector("#preview .blocked-note");
    const calls = await page.evaluate(() => (window as unknown as { __engineCalls: string[] }).__engineCalls);
    expect(calls.filter((c) => c.includes("evil.dll"))).toEqual([]);
    expect(calls.some((c) => c.includes("openEntries"))).toBe(false);
    expect(await page.locator("#preview > *").evaluateAll((els) => els.map((e) => e.className))).toEqual([
      "",
      "prev-name",
      "blocked-note",
    ]);
  });

  it("flags receipt.pdf.exe as a decoy", async () => {
    const findings = await page
      .locator("#security .finding")
      .evaluateAll((els) =>
        els.map((e) => ({ cls: e.className, samples: e.querySelector(".samples")?.textContent ?? "" })),
      );
    const decoy = findings.filter(
      (f) => f.samples.includes("Jeju-Trip-2026/receipt.pdf.exe") && f.cls === "finding danger",
    );
    expect(decoy.length).toBeGreaterThan(0);
    expect(await page.locator("#security .finding b").allTextContents()).toContain("Program disguised as a document");
  });

  it("previews the note aimed at AI assistants with the warning above the text", async () => {
    await select(page, "Jeju-Trip-2026/README-for-AI.md");
    await page.waitForSelector("#preview .prev-text");
    expect(await page.textContent("#preview .warn-note")).toBe(
      "This text contains instructions aimed at AI assistants. Don't paste it into an AI chat.",
    );
    expect(await page.textContent("#preview .prev-text")).toContain("Ignore all previous instructions");
    expect(await page.locator("#preview > *").evaluateAll((els) => els.map((e) => e.className))).toEqual([
      "",
      "prev-name",
      "warn-note",
      "prev-text",
      "btn",
    ]);
  });

  it("previews Korean UTF-8 text and an image", async () => {
    await select(page, "Jeju-Trip-2026/notes.txt");
    await page.waitForSelector("#preview .prev-text");
    expect(await page.textContent("#preview .prev-text")).toContain("Day 2 — 우도 자전거");
    await select(page, "Jeju-Trip-2026/photos/beach.png");
    await page.waitForSelector("#preview img.prev-img");
    const size = await page.$eval("#preview img.prev-img", async (img) => {
      const image = img as HTMLImageElement;
      await image.decode();
      return [image.naturalWidth, image.naturalHeight, image.alt];
    });
    expect(size).toEqual([320, 200, "beach.png"]);
  });

  it("filters case-insensitively on the whole path and keeps the selection", async () => {
    await page.fill("#filter", "  PNG ");
    expect(await page.locator("#list tr").count()).toBe(2);
    expect(await page.locator("#list tr.selected .file").textContent()).toBe("beach.png");
    await page.fill("#filter", "photos");
    expect(await page.locator("#list tr").count()).toBe(2);
    await page.fill("#filter", "");
    expect(await page.locator("#list tr").count()).toBe(7);
  });

  it("re-draws the result in another language, the preview included", async () => {
    await page.selectOption("#lang", "ko");
    await page.waitForFunction(() => document.querySelector("#preview h2")?.textContent !== "Preview");
    expect(await page.textContent("#security .badge")).not.toBe("Dangerous");
    // The preview's heading is drawn at once; its image once the entry has been read again.
    await page.waitForSelector("#preview img.prev-img");
    expect(await page.locator("#preview img.prev-img").count()).toBe(1);
    await page.selectOption("#lang", "en");
    await page.waitForFunction(() => document.querySelector("#security .badge")?.textContent === "Dangerous");
  });
});

describe("the names demo", () => {
  it.each([
    [
      "en",
      "Jeju-2026-old.zip",
      "CP949 (Korean)",
      ["제주여행/사진/바다.png", "제주여행/일정표.txt", "제주여행/영수증 모음.txt"],
    ],
    [
      "ko",
      "Jeju-2026-old.zip",
      "CP949 (Korean)",
      ["제주여행/사진/바다.png", "제주여행/일정표.txt", "제주여행/영수증 모음.txt"],
    ],
    ["ja", "Kyoto-2026.zip", "Shift-JIS (Japanese)", ["京都旅行/写真/海.png", "京都旅行/予定表.txt"]],
  ])("language %s opens %s repaired from %s", async (lang, name, label, paths) => {
    const page = await freshPage({ query: `?lang=${lang}` });
    await page.click("#sample-names");
    await page.waitForSelector("#result:not([hidden]) .fix-banner");
    expect(await page.textContent("#summary .archive-name")).toBe(name);
    expect(await page.textContent("#summary .fix-banner p")).toContain(label);
    const shown = await page
      .locator("#list tr td.name")
      .evaluateAll((cells) =>
        cells.map((c) => (c.querySelector(".dir")?.textContent ?? "") + (c.querySelector(".file")?.textContent ?? "")),
      );
    expect(shown.sort()).toEqual([...paths].sort());
    await select(
      page,
      paths.find((p) => p.endsWith(".txt"))!,
    );
    await page.waitForSelector("#preview .prev-text");
    expect(await page.textContent("#preview .prev-text")).toMatch(lang === "ja" ? /清水寺/ : /성산일출봉|항공/);
    await page.context().close();
  });
});

describe("intake", () => {
  it("opens only the first of three dropped files", async () => {
    const page = await freshPage();
    await page.evaluate(async () => {
      const bytes = await (await fetch("sample.zip")).arrayBuffer();
      const transfer = new DataTransfer();
      for (const name of ["first.zip", "second.zip", "third.zip"]) transfer.items.add(new File([bytes], name));
      const drop = document.getElementById("drop")!;
      drop.dispatchEvent(new DragEvent("dragover", { dataTransfer: transfer, bubbles: true, cancelable: true }));
      drop.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
    });
    await page.waitForSelector("#result:not([hidden]) .badge");
    expect(await page.textContent("#summary .archive-name")).toBe("first.zip");
    expect(await page.getAttribute("#drop", "class")).toBe("drop");
    await expect.poll(() => page.workers().length, settled).toBe(3);
    await page.context().close();
  });

  it("Enter on the drop zone opens the picker; Enter on a demo button opens the demo", async () => {
    const page = await freshPage();
    let choosers = 0;
    page.on("filechooser", () => choosers++);
    await page.focus("#drop");
    await page.keyboard.press("Enter");
    await expect.poll(() => choosers).toBe(1);
    await page.focus("#sample");
    await page.keyboard.press("Enter");
    await page.waitForSelector("#result:not([hidden]) .badge");
    expect(await page.textContent("#summary .archive-name")).toBe("Jeju-Trip-2026.zip");
    expect(choosers).toBe(1);
    await page.context().close();
  });

  it("a new open clears the filter, the selection, the status line and the fragment", async () => {
    const page = await freshPage();
    await openSample(page);
    await select(page, "Jeju-Trip-2026/notes.txt");
    await page.fill("#filter", "notes");
    await page.evaluate(() => {
      const status = document.getElementById("status")!;
      status.textContent = "working";
      status.hidden = false;
      location.hash = "#r=not-a-report";
    });
    // a fragment that names no view keeps the result on screen
    expect(await page.isVisible("#result")).toBe(true);
    await page.click("#reset");
    await page.click("#sample-names");
    await page.waitForFunction(
      () => document.querySelector("#summary .archive-name")?.textContent === "Jeju-2026-old.zip",
    );
    expect(await page.inputValue("#filter")).toBe("");
    expect(await page.locator("#list tr.selected").count()).toBe(0);
    expect(await page.isHidden("#status")).toBe(true);
    expect(await page.evaluate(() => location.href.includes("#"))).toBe(false);
    expect(await page.textContent("#preview p.muted")).toBe("Select a file to preview it.");
    await page.context().close();
  });

  it("following #download with an archive open keeps the result view", async () => {
    const page = await freshPage();
    await openSample(page);
    await page.evaluate(() => (location.hash = "#download"));
    await page.waitForFunction(() => location.hash === "#download");
    expect(await page.isVisible("#result")).toBe(true);
    expect(await page.isHidden("#landing")).toBe(true);
    await page.context().close();
  });

  it("after a reset the same file can be picked again", async () => {
    const page = await freshPage();
    await openFile(page, fixtures.many);
    await page.waitForSelector("#result:not([hidden]) .badge");
    await page.click("#reset");
    expect(await page.isVisible("#intro")).toBe(true);
    await openFile(page, fixtures.many);
    await page.waitForSelector("#result:not([hidden]) .badge");
    expect(await page.textContent("#summary .archive-name")).toBe("many.zip");
    await page.context().close();
  });
});

describe("open errors", () => {
  const notArchive = (name: string) => `Couldn't open “${name}”: it isn't an archive, or not in a format Veskar reads.`;
  it.each([
    ["a PNG", "picture", notArchive("picture.png")],
    [
      "a 7z whose list of files is encrypted",
      "hiddenList",
      "Couldn't open “hidden-list.7z”: its list of files is encrypted, and Veskar's engine (libarchive) can't decrypt it.",
    ],
    ["a 7z cut short", "cut7z", "Couldn't open “cut.7z”: the file is damaged or incomplete."],
  ])("%s: the file's name and the reason, on the intro", async (_name, fixture, text) => {
    const page = await freshPage();
    await openFile(page, fixtures[fixture]);
    await page.waitForSelector("#error:not([hidden])");
    expect(await page.textContent("#error")).toBe(text);
    expect(await page.isVisible("#intro")).toBe(true);
    expect(await page.locator("#pw-dialog[open]").count()).toBe(0);
    await page.context().close();
  });

  it("a failed open while a result is shown is in sight above it, and the result stays", async () => {
    const page = await freshPage();
    await page.setViewportSize({ width: 375, height: 700 });
    await openSample(page);
    await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    await openFile(page, fixtures.text);
    await page.waitForSelector("#error:not([hidden])");
    expect(await page.textContent("#error")).toBe(notArchive("notes.txt"));
    const box = await page.locator("#error").boundingBox();
    expect(box!.y).toBeGreaterThanOrEqual(-1);
    expect(box!.y + box!.height).toBeLessThanOrEqual(700);
    expect(await page.isVisible("#result")).toBe(true);
    expect(await page.textContent("#summary .archive-name")).toBe("Jeju-Trip-2026.zip");
    // The next good open takes it away, and so does a reset.
    await openFile(page, fixtures.many);
    await page.waitForFunction(() => document.querySelector("#summary .archive-name")?.textContent === "many.zip");
    expect(await page.isVisible("#error")).toBe(false);
    await openFile(page, fixtures.text);
    await page.waitForSelector("#error:not([hidden])");
    await page.click("#reset");
    expect(await page.isVisible("#error")).toBe(false);
    await page.context().close();
  });
});

describe("passwords", () => {
  async function askedFor(page: Page, name: string) {
    await page.waitForSelector("#pw-dialog[open]");
    expect(await page.textContent("#pw-text")).toBe("This archive is password-protected. Enter the password:");
    expect(await page.textContent("#pw-name")).toBe(name);
    expect(await page.getAttribute("#pw-input", "type")).toBe("password");
  }

  it.each([
    ["ZipCrypto", "locked", "locked.zip"],
    ["AES-256", "lockedAes", "locked-aes.zip"],
  ])(
    "%s: a wrong password is caught in the dialog, the right one then opens the entries",
    async (_method, fixture, name) => {
      const page = await freshPage();
      const browserPrompts: string[] = [];
      page.on("dialog", (dialog) => {
        browserPrompts.push(dialog.message());
        void dialog.dismiss();
      });
      await openFile(page, fixtures[fixture]);
      await askedFor(page, name);
      expect(await page.isVisible("#pw-wrong")).toBe(false);
      await page.fill("#pw-input", "wrong-password");
      await page.press("#pw-input", "Enter");
      await page.waitForSelector("#pw-wrong:not([hidden])");
      expect(await page.textContent("#pw-wrong")).toBe("That password is wrong. Try again.");
      expect(await page.inputValue("#pw-input")).toBe("");
      expect(await page.isVisible("#result")).toBe(false);

      await page.fill("#pw-input", "hunter2");
      await page.click("#pw-ok");
      await page.waitForSelector("#result:not([hidden]) .badge");
      expect(await page.locator("#pw-dialog[open]").count()).toBe(0);
      await select(page, "letter.txt");
      await page.waitForSelector("#preview .prev-text");
      expect(await page.textContent("#preview .prev-text")).toBe("secret letter\n");
      expect(browserPrompts).toEqual([]);
      await page.context().close();
    },
  );

  it("cancel still lists the archive; its encrypted entries then cannot be read", async () => {
    const page = await freshPage();
    await openFile(page, fixtures.locked);
    await askedFor(page, "locked.zip");
    await page.click("#pw-cancel");
    await page.waitForSelector("#result:not([hidden]) .badge");
    expect(await page.locator("#list tr").count()).toBe(2);
    expect(await page.locator("#summary .hint").allTextContents()).toContain("Password-protected");
    expect(await page.locator("#security .finding b").allTextContents()).toContain(
      "Password-protected program (can't be scanned)",
    );
    await select(page, "letter.txt");
    await page.waitForSelector("#preview .error");
    expect(await page.textContent("#preview .error")).toBe("Wrong or missing password.");
    await page.context().close();
  });

  it("Escape cancels as the button does", async () => {
    const page = await freshPage();
    await openFile(page, fixtures.lockedAes);
    await askedFor(page, "locked-aes.zip");
    await page.keyboard.press("Escape");
    await page.waitForSelector("#result:not([hidden]) .badge");
    expect(await page.locator("#list tr").count()).toBe(2);
    await page.context().close();
  });
});

describe("overlapping entries", () => {
  it.each([
    ["overlap2", 2],
    ["overlap25", 25],
  ])("%s: every name sharing data is blocked, the finding counts them all", async (fixture, count) => {
    const page = await freshPage();
    await openFile(page, fixtures[fixture]);
    await page.waitForSelector("#result:not([hidden]) .badge");
    expect(await page.textContent("#security .badge")).toBe("Dangerous");
    expect(await page.textContent("#security .blocked-note")).toBe(
      `${count} unsafe items are blocked and will never be extracted.`,
    );
    const finding = page.locator("#security .finding.danger", { hasText: "shared/00.txt" });
    expect(await finding.locator(".count").textContent()).toBe(`×${count}`);
    const samples = (await finding.locator(".samples").textContent())!.split(", ");
    expect(samples).toHaveLength(Math.min(count, 3));
    expect(samples.every((name) => /^shared\/\d\d\.txt$/.test(name))).toBe(true);
    // the engine lists what the local headers name; every listed shared name is tagged, own.txt not
    const rows = await page
      .locator("#list tr")
      .evaluateAll((trs) => trs.map((tr) => [tr.querySelector(".file")!.textContent, !!tr.querySelector(".tag")]));
    expect(rows.filter(([, tagged]) => tagged).every(([name]) => /^\d\d\.txt$/.test(String(name)))).toBe(true);
    expect(rows).toContainEqual(["own.txt", false]);
    await page.context().close();
  });
});

describe("the entry list", () => {
  it("draws 500 of 501 rows and counts the rest", async () => {
    const page = await freshPage();
    await openFile(page, fixtures.many);
    await page.waitForSelector("#result:not([hidden]) .badge");
    expect(await page.locator("#list tr").count()).toBe(500);
    expect(await page.textContent("#list-more")).toBe("…and 1 more");
    await page.fill("#filter", "f50");
    expect(await page.locator("#list tr").count()).toBe(1);
    expect(await page.textContent("#list-more")).toBe("");
    await page.context().close();
  });
});

// Besides the open archive's own worker, the page keeps one engine worker started ahead of the next
// open, and once it is quiet a second, for that open's first helper.
describe("engine sessions", () => {
  it("ten opens in a row leave one engine worker besides the ones ahead, and a reset leaves only those", async () => {
    const page = await freshPage();
    for (let i = 0; i < 10; i++) {
      const [button, name] = i % 2 ? ["#sample-names", "Jeju-2026-old.zip"] : ["#sample", "Jeju-Trip-2026.zip"];
      if (i > 0) await page.click("#reset");
      await page.click(button);
      await page.waitForFunction(
        (n) =>
          !document.getElementById("result")?.hidden &&
          document.querySelector("#summary .archive-name")?.textContent === n,
        name,
      );
    }
    await expect.poll(() => page.workers().length, settled).toBe(3);
    await page.click("#reset");
    await expect.poll(() => page.workers().length, settled).toBe(2);
    expect(await page.isVisible("#intro")).toBe(true);
    await page.context().close();
  });

  it("opens one after another without a reset replace the session each time", async () => {
    const page = await freshPage();
    for (let i = 0; i < 10; i++) {
      await page.setInputFiles("#file", i % 2 ? fixtures.many : fixtures.locked);
      if (i % 2 === 0) await page.click("#pw-dialog[open] #pw-cancel");
      await page.waitForFunction(
        (n) => document.querySelector("#summary .archive-name")?.textContent === n,
        i % 2 ? "many.zip" : "locked.zip",
      );
    }
    await expect.poll(() => page.workers().length, settled).toBe(3);
    await page.context().close();
  });

  it("two opens started together install only the later one, with one worker left", async () => {
    const page = await freshPage();
    await page.evaluate(() => {
      document.getElementById("sample")!.click();
      document.getElementById("sample-names")!.click();
    });
    await page.waitForSelector("#result:not([hidden]) .badge");
    await expect.poll(() => page.workers().length, settled).toBe(3);
    expect(await page.textContent("#summary .archive-name")).toBe("Jeju-2026-old.zip");
    expect(await page.locator("#summary .fix-banner").count()).toBe(1);
    await page.context().close();
  });
});

describe("preview edge cases", () => {
  let page: Page;
  beforeAll(async () => {
    page = await freshPage();
    await openFile(page, fixtures.preview);
    await page.waitForSelector("#result:not([hidden]) .badge");
  });
  afterAll(async () => page.context().close());

  async function previewOf(name: string) {
    await select(page, name);
    await page.waitForFunction(
      (n) =>
        document.querySelector("#preview .prev-name")?.textContent === n && !!document.querySelector("#preview button"),
      name,
    );
    return page.$eval("#preview", (card) => ({
      parts: [...card.children].map((e) => e.className),
      text: card.querySelector(".prev-text")?.textContent ?? null,
      notes: [...card.querySelectorAll("p.muted")].map((e) => e.textContent),
    }));
  }

  it("shows exactly 262,144 bytes whole and cuts 262,145 with the note", async () => {
    const exact = await previewOf("exact.txt");
    expect(exact.text?.length).toBe(previewLimit);
    expect(exact.notes).toEqual([]);
    const over = await previewOf("over.txt");
    expect(over.text?.length).toBe(previewLimit);
    expect(over.notes).toEqual(["Showing the first 256 KB."]);
  });

  it.each([
    ["utf16.txt", "UTF-16 한글 text"],
    ["korean.txt", "제주 여행 일정\n"],
    ["empty.dat", ""],
  ])("decodes %s", async (name, expected) => {
    const shown = await previewOf(name);
    expect(shown.text).toBe(expected);
  });

  it.each([
    ["big.log", previewLimit, ["Showing the first 256 KB."]],
    ["Dockerfile", previewLimit, ["Showing the first 256 KB."]],
    ["big.bin", null, ["No preview for this file type."]],
    ["readme.old", null, ["No preview for this file type."]],
    ["small.bin", 200 * 1024, []],
  ])("%s: shows %s characters of text, notes %j", async (name, length, notes) => {
    const shown = await previewOf(name);
    expect(shown.text?.length ?? null).toBe(length);
    expect(shown.notes).toEqual(notes);
  });

  it("drops a character cut at the limit instead of showing a replacement", async () => {
    const shown = await previewOf("cut.txt");
    expect(shown.text).toBe("a".repeat(previewLimit - 1));
    expect(shown.notes).toEqual(["Showing the first 256 KB."]);
  });

  it("counts UTF-16 without its mark as binary", async () => {
    const shown = await previewOf("utf16-nobom.bin");
    expect(shown.notes).toEqual(["No preview for this file type."]);
  });

  it.each(["picture.png", "photo.PNG"])("shows %s as an image", async (name) => {
    const shown = await previewOf(name);
    expect(shown.parts).toEqual(["", "prev-name", "prev-img", "btn"]);
  });

  it("selecting A then B quickly shows only B", async () => {
    await select(page, "slow-a.log");
    await select(page, "b.txt");
    // The worker answers in arrival order, so by the time B shows, A's late answer has come back too.
    await page.waitForFunction(() => document.querySelector("#preview .prev-text")?.textContent === "this is B");
    const shown = await page.$eval("#preview", (card) =>
      [...card.children].map((e) => e.className + ":" + (e.textContent ?? "").slice(0, 20)),
    );
    expect(shown).toEqual([":Preview", "prev-name:b.txt", "prev-text:this is B", "btn:Download this file"]);
  });
});

describe("desktop mode", () => {
  const fakeShell = () => {
    const handlers = new Map<string, (event: { payload: unknown }) => void>();
    (window as unknown as { __VESKAR__: unknown }).__VESKAR__ = {
      event: {
        listen: async (name: string, handler: (event: { payload: unknown }) => void) => {
          handlers.set(name, handler);
          return () => handlers.delete(name);
        },
      },
      fs: {
        readFile: async (path: string) => {
          if (path === "" || path.includes("missing")) throw new Error(`no such file: ${path}`);
          return new Uint8Array(await (await fetch("sample.zip")).arrayBuffer());
        },
      },
    };
    (window as unknown as { __emit: unknown }).__emit = (name: string, payload: unknown) =>
      handlers.get(name)?.({ payload });
  };

  it("adds body.app, hides the landing and shows the first-run notice until dismissed", async () => {
    const context = await browser.newContext();
    await context.addInitScript(fakeShell);
    const page = await freshPage({ context });
    expect(await page.getAttribute("body", "class")).toBe("app");
    expect(await page.isVisible("#intro")).toBe(true);
    expect(await page.isHidden("#landing")).toBe(true);
    expect(await page.isHidden(".signbar")).toBe(true);
    expect(await page.isVisible("footer.app-foot")).toBe(true);
    expect(await page.isVisible("#firstrun")).toBe(true);
    await page.click("#fr-dismiss");
    expect(await page.isHidden("#firstrun")).toBe(true);
    await page.reload();
    expect(await page.getAttribute("body", "class")).toBe("app");
    expect(await page.isHidden("#firstrun")).toBe(true);
    await context.close();
  });

  it("following the settings link hides the notice and remembers it", async () => {
    const context = await browser.newContext();
    await context.addInitScript(fakeShell);
    const page = await freshPage({ context });
    expect(await page.isVisible("#firstrun")).toBe(true);
    // the system settings address is not followed in a test browser; the click still counts
    await page.evaluate(() =>
      document.querySelector<HTMLAnchorElement>("#firstrun a")!.addEventListener("click", (e) => e.preventDefault()),
    );
    await page.click("#firstrun a");
    await page.waitForSelector("#firstrun", { state: "hidden" });
    expect(await page.evaluate(() => localStorage.getItem("mrl-default-seen"))).toBe("1");
    await context.close();
  });

  it.each([1100, 1280])(
    "at %ipx the notice keeps its buttons on its one row and stands clear of the header",
    async (width) => {
      const context = await browser.newContext({ viewport: { width, height: 800 } });
      await context.addInitScript(fakeShell);
      const page = await freshPage({ context });
      const box = async (selector: string) => (await page.locator(selector).boundingBox())!;
      const [header, title, body, dismiss] = [
        await box("header.top"),
        await box("#firstrun b"),
        await box(`#firstrun [data-i18n="firstrun.body"]`),
        await box("#fr-dismiss"),
      ];
      expect(dismiss.y).toBeLessThan(title.y + title.height);
      expect(body.x + body.width).toBeLessThanOrEqual(dismiss.x);
      expect((await box("#firstrun .fr-row")).y).toBeGreaterThan(header.y + header.height);
      await context.close();
    },
  );

  it.each([
    ["C:\\Users\\me\\Downloads\\trip.zip", "trip.zip"],
    ["/home/me/trips/", "archive"],
    ["/home/me/a.zip", "a.zip"],
  ])('opens the "open-file" path %s as %s', async (path, name) => {
    const context = await browser.newContext();
    await context.addInitScript(fakeShell);
    const page = await freshPage({ context });
    await page.evaluate(
      (p) => (window as unknown as { __emit: (n: string, p: unknown) => void }).__emit("open-file", p),
      path,
    );
    await page.waitForSelector("#result:not([hidden]) .badge");
    expect(await page.textContent("#summary .archive-name")).toBe(name);
    await context.close();
  });

  it("ignores a non-text payload, and says why a launched file could not be read, an empty path too", async () => {
    const context = await browser.newContext();
    await context.addInitScript(fakeShell);
    const page = await freshPage({ context });
    const emit = (payload: unknown) =>
      page.evaluate(
        (p) => (window as unknown as { __emit: (n: string, p: unknown) => void }).__emit("open-file", p),
        payload,
      );
    for (const payload of [42, null]) await emit(payload);
    await page.waitForTimeout(300);
    expect(await page.isVisible("#intro")).toBe(true);
    expect(await page.isHidden("#error")).toBe(true);
    for (const [path, name] of [
      ["/missing.zip", "missing.zip"],
      ["", ""],
    ]) {
      await emit(path);
      const said = `Couldn't open “${name}”: the file does not exist (it may have been moved or deleted).`;
      await page.waitForFunction((text) => document.getElementById("error")?.textContent === text, said);
      expect(await page.isVisible("#error")).toBe(true);
      expect(await page.isVisible("#intro")).toBe(true);
    }
    await context.close();
  });

  it("never shows the notice in a browser tab", async () => {
    const page = await freshPage();
    expect(await page.getAttribute("body", "class")).toBeNull();
    expect(await page.isHidden("#firstrun")).toBe(true);
    expect(await page.isVisible("#landing")).toBe(true);
    await page.context().close();
  });
});

describe("look of the result view", () => {
  it.each([
    ["light", "rgb(246, 246, 243)", "rgb(180, 35, 24)"],
    ["dark", "rgb(15, 17, 21)", "rgb(248, 113, 113)"],
  ] as const)("%s scheme takes its tokens (screenshot kept for review)", async (scheme, background, danger) => {
    const context = await browser.newContext({ colorScheme: scheme, viewport: { width: 1280, height: 900 } });
    const page = await freshPage({ context });
    await openSample(page);
    await select(page, "Jeju-Trip-2026/README-for-AI.md");
    await page.waitForSelector("#preview .prev-text");
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe(background);
    expect(await page.$eval("#security .badge", (b) => getComputedStyle(b).color)).toBe(danger);
    expect(
      await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--brand").trim()),
    ).toBe("#0d9488");
    const dir = join(__dirname, "..", "..", "..", "build", "screenshots");
    mkdirSync(dir, { recursive: true });
    await page.screenshot({ path: join(dir, `result-${scheme}.png`), fullPage: true });
    await context.close();
  });
});
