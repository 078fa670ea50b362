// Compress mode in Chromium against web/dist: pickers, a folder pick, the desktop's
// "compress-files" event (through a stand-in page global), the saved "veskar-archive.zip"
// checked by unzip and python, and a run's progress and Cancel.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { launchBrowser, serveDist } from "./browser";
import { pythonEntries, unzipTest } from "./zipTools";

let browser: Browser;
let server: { url: string; close: () => Promise<void> };
let dir: string;

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "veskar-compress-"));
  mkdirSync(join(dir, "photos/sub"), { recursive: true });
  writeFileSync(join(dir, "photos/a.jpg"), "jpeg A");
  writeFileSync(join(dir, "photos/sub/b.jpg"), "jpeg B, a little longer");
  server = await serveDist();
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
});

async function compressPage(init?: () => void): Promise<Page> {
  const page = await (await browser.newContext()).newPage();
  if (init) await page.addInitScript(init);
  await page.goto(server.url);
  return page;
}

const rows = (page: Page) =>
  page.$$eval("#clist li", (items) => items.map((li) => [...li.querySelectorAll("span")].map((s) => s.textContent)));

/** Clicks "Create ZIP" and keeps the saved file. */
async function createZip(page: Page): Promise<string> {
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#cmake")]);
  expect(download.suggestedFilename()).toBe("veskar-archive.zip");
  const saved = join(mkdtempSync(join(dir, "download-")), download.suggestedFilename());
  await download.saveAs(saved);
  return saved;
}

describe("compress mode", () => {
  it("lists two picks of one name as two rows and saves one entry with the second file's bytes", async () => {
    const page = await compressPage();
    await page.click("#mode-compress");
    expect(await page.isVisible("#cdrop")).toBe(true);
    expect(await page.isHidden("#drop")).toBe(true);
    for (const text of ["first", "second!"]) {
      const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.click("#cpick")]);
      expect(chooser.isMultiple()).toBe(true);
      await chooser.setFiles({ name: "a.txt", mimeType: "text/plain", buffer: Buffer.from(text) });
    }
    await expect
      .poll(() => rows(page))
      .toEqual([
        ["a.txt", "5 B"],
        ["a.txt", "7 B"],
      ]);
    expect(await page.textContent("#ccount")).toBe("2 items · 12 B");

    const saved = await createZip(page);
    expect(unzipTest(saved)).toMatch(/No errors detected/);
    const entries = pythonEntries(saved);
    expect(entries.map((e) => [e.name, e.data.toString(), e.method])).toEqual([["a.txt", "second!", 8]]);
  });

  it("keeps a folder pick's paths under the chosen folder, with no folder entries", async () => {
    const page = await compressPage();
    await page.click("#mode-compress");
    const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.click("#cpickdir")]);
    expect(await chooser.element().getAttribute("id")).toBe("cdir");
    await chooser.setFiles(join(dir, "photos"));
    await expect
      .poll(async () => (await rows(page)).map(([name]) => name).sort())
      .toEqual(["photos/a.jpg", "photos/sub/b.jpg"]);
    const entries = pythonEntries(await createZip(page));
    expect(entries.map((e) => [e.name, e.data.toString()]).sort()).toEqual([
      ["photos/a.jpg", "jpeg A"],
      ["photos/sub/b.jpg", "jpeg B, a little longer"],
    ]);
  });

  it("adds every file dropped on its zone under its plain name", async () => {
    const page = await compressPage();
    await page.click("#mode-compress");
    await page.evaluate(() => {
      const transfer = new DataTransfer();
      transfer.items.add(new File(["one"], "one.txt"));
      transfer.items.add(new File(["two!"], "two.txt"));
      const zone = document.getElementById("cdrop")!;
      zone.dispatchEvent(new DragEvent("dragover", { dataTransfer: transfer, bubbles: true, cancelable: true }));
      zone.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
    });
    await expect
      .poll(() => rows(page))
      .toEqual([
        ["one.txt", "3 B"],
        ["two.txt", "4 B"],
      ]);
    expect(await page.getAttribute("#cdrop", "class")).toBe("drop");
  });

  it("takes the desktop's compress-files event while a result shows, switching mode but keeping the view", async () => {
    const page = await compressPage(() => {
      const handlers = new Map<string, (event: { payload: unknown }) => void>();
      const files = new Map([
        ["/home/me/Docs/plan.txt", "the plan"],
        ["/home/me/Docs/사진/제주.jpg", "jeju"],
      ]);
      (window as unknown as Record<string, unknown>).__VESKAR__ = {
        event: {
          listen: async (name: string, handler: (event: { payload: unknown }) => void) =>
            void handlers.set(name, handler),
        },
        fs: {
          readFile: async (path: string) => {
            const text = files.get(path);
            if (text === undefined) throw new Error("forbidden path");
            return new TextEncoder().encode(text);
          },
        },
      };
      (window as unknown as Record<string, unknown>).emitShellEvent = (name: string, payload: unknown) =>
        handlers.get(name)?.({ payload });
    });
    await page.click("#sample");
    await page.waitForSelector("#result:not([hidden]) .badge");
    await page.evaluate(() =>
      (window as unknown as { emitShellEvent: (n: string, p: unknown) => void }).emitShellEvent("compress-files", [
        ["/home/me/Docs/plan.txt", "Docs/plan.txt"],
        ["/home/me/Docs/gone.txt", "Docs/gone.txt"],
        ["/home/me/Docs/사진/제주.jpg", "Docs/사진/제주.jpg"],
      ]),
    );
    await expect
      .poll(() => rows(page))
      .toEqual([
        ["Docs/plan.txt", "8 B"],
        ["Docs/사진/제주.jpg", "4 B"],
      ]);
    expect(await page.isVisible("#result")).toBe(true);
    expect(await page.isHidden("#intro")).toBe(true);
    expect(await page.getAttribute("#compress", "hidden")).toBeNull();
    expect(await page.getAttribute("#drop", "hidden")).not.toBeNull();
    expect(await page.getAttribute("#mode-compress", "class")).toContain("on");

    await page.click("#reset");
    await page.waitForSelector("#intro:not([hidden]) #compress:not([hidden])");
    const entries = pythonEntries(await createZip(page));
    expect(entries.map((e) => [e.name, e.utf8Flag])).toEqual([
      ["Docs/plan.txt", false],
      ["Docs/사진/제주.jpg", true],
    ]);
  });

  it("saves twice on two clicks of Create ZIP and keeps the list", async () => {
    const page = await compressPage();
    await page.click("#mode-compress");
    await page.setInputFiles("#cfiles", [
      { name: "2024", mimeType: "application/octet-stream", buffer: Buffer.from("year") },
      { name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("notes ".repeat(500)) },
      { name: "__proto__", mimeType: "text/plain", buffer: Buffer.from("an ordinary name") },
    ]);
    await expect.poll(async () => (await rows(page)).length).toBe(3);
    const first = await createZip(page);
    const second = await createZip(page);
    for (const saved of [first, second]) {
      expect(unzipTest(saved)).toMatch(/No errors detected/);
      expect(pythonEntries(saved).map((e) => [e.name, e.data.length])).toEqual([
        ["2024", 4],
        ["notes.txt", 3000],
        ["__proto__", 16],
      ]);
    }
    expect((await rows(page)).map(([name]) => name)).toEqual(["2024", "notes.txt", "__proto__"]);
    expect(await page.isVisible("#cactions")).toBe(true);

    await page.click("#cclear");
    expect(await rows(page)).toEqual([]);
    expect(await page.isHidden("#cactions")).toBe(true);
  });

  it("writes a folder of real files, small, empty and sliced, byte for byte", async () => {
    const root = join(dir, "project");
    const files = new Map<string, Buffer>([
      ["project/empty.txt", Buffer.alloc(0)],
      ["project/사진/제주.txt", Buffer.from("제주 바다\n".repeat(300))],
      // Larger than one slice the page hands a worker.
      ["project/big/noise.bin", randomBytes(9 * 2 ** 20 + 123)],
      ["project/big/text.log", Buffer.from("a line of a log file, again and again\n".repeat(300_000))],
    ]);
    for (let i = 0; i < 120; i++) files.set(`project/docs/note-${i}.txt`, Buffer.from(`note ${i}\n`.repeat(i * 40)));
    for (const [name, data] of files) {
      mkdirSync(join(dir, name, ".."), { recursive: true });
      writeFileSync(join(dir, name), data);
    }
    const page = await compressPage();
    await page.click("#mode-compress");
    await page.setInputFiles("#cdir", root);
    await expect.poll(async () => (await rows(page)).length, { timeout: 60_000 }).toBe(files.size);

    const saved = await createZip(page);
    expect(unzipTest(saved)).toMatch(/No errors detected/);
    const entries = pythonEntries(saved);
    expect(entries.map((e) => e.name).sort()).toEqual([...files.keys()].sort());
    for (const entry of entries) {
      expect(entry.method, entry.name).toBe(8);
      expect(entry.data.equals(files.get(entry.name)!), entry.name).toBe(true);
    }
    // The extractors people use get the same bytes back under the same names. Debian's unzip
    // recodes every non-ASCII name of an entry made on an MS-DOS host, UTF-8 flag or not, so
    // only bsdtar is asked about those.
    for (const [tool, args, asked] of [
      ["unzip", (out: string) => ["-q", saved, "-d", out], (name: string) => /^[\x20-\x7e]*$/.test(name)],
      ["bsdtar", (out: string) => ["-xf", saved, "-C", out], () => true],
    ] as const) {
      const out = mkdtempSync(join(dir, `${tool}-`));
      execFileSync(tool, args(out), { env: { ...process.env, LC_ALL: "C.UTF-8" } });
      for (const [name, data] of files) {
        if (asked(name)) expect(readFileSync(join(out, name)).equals(data), `${tool}: ${name}`).toBe(true);
      }
    }
    expect(await page.isHidden("#cstatus")).toBe(true);
    expect(await page.$("#progress")).toBeNull();
  });

  it("shows progress, answers input while it runs, and leaves no download when cancelled", async () => {
    const page = await compressPage();
    // The workers' script is held back: the run is certain to be under way when Cancel is clicked.
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    await page.route("**/compress-worker.js", async (route) => {
      await held;
      await route.continue();
    });
    const downloads: string[] = [];
    page.on("download", (d) => downloads.push(d.suggestedFilename()));
    await page.click("#mode-compress");
    await page.setInputFiles("#cfiles", [
      { name: "a.txt", mimeType: "text/plain", buffer: Buffer.from("a".repeat(2048)) },
      { name: "b.txt", mimeType: "text/plain", buffer: Buffer.from("b") },
    ]);
    await expect.poll(async () => (await rows(page)).length).toBe(2);

    await page.click("#cmake");
    await page.waitForSelector("#progress #progress-cancel");
    expect(await page.textContent("#progress .progress-text")).toBe("Compressing… 0/2 files · 0 B of 2.0 KB");
    expect(await page.textContent("#cstatus")).toBe("Compressing… 0/2 files · 0 B of 2.0 KB");
    expect(await page.isDisabled("#cmake")).toBe(true);
    // The page answers while the run lasts.
    await page.click("#mode-inspect");
    expect(await page.getAttribute("#mode-inspect", "class")).toBe("on");
    await page.click("#mode-compress");

    await page.click("#progress-cancel");
    await page.waitForSelector("#progress", { state: "detached" });
    expect(await page.textContent("#cstatus")).toBe("Compression cancelled. Nothing was saved.");
    expect(await page.isEnabled("#cmake")).toBe(true);
    release();
    // Whatever the cancelled run's workers would still have done, nothing is saved.
    await page.waitForTimeout(1500);
    expect(downloads).toEqual([]);

    const saved = await createZip(page);
    expect(pythonEntries(saved).map((e) => [e.name, e.data.length])).toEqual([
      ["a.txt", 2048],
      ["b.txt", 1],
    ]);
    expect(await page.isHidden("#cstatus")).toBe(true);
  });

  it("refuses a list the ZIP cannot hold, then clears the refusal once a ZIP is saved", async () => {
    const page = await compressPage();
    await page.click("#mode-compress");
    await page.setInputFiles("#cfiles", [{ name: "n".repeat(200), mimeType: "text/plain", buffer: Buffer.from("x") }]);
    await expect.poll(async () => (await rows(page)).length).toBe(1);
    // A stored name of more than 65,535 bytes: the desktop event can bring one.
    await page.evaluate(() => {
      const input = document.getElementById("cfiles") as HTMLInputElement;
      const transfer = new DataTransfer();
      transfer.items.add(new File(["x"], "가".repeat(21_846)));
      input.files = transfer.files;
      input.dispatchEvent(new Event("change"));
    });
    await expect.poll(async () => (await rows(page)).length).toBe(2);
    await page.click("#cmake");
    await page.waitForSelector("#error:not([hidden])");
    expect(await page.textContent("#error")).toMatch(/^This list is too large for one ZIP/);

    await page.click("#cclear");
    await page.setInputFiles("#cfiles", [{ name: "fine.txt", mimeType: "text/plain", buffer: Buffer.from("ok") }]);
    await expect.poll(async () => (await rows(page)).length).toBe(1);
    expect(pythonEntries(await createZip(page)).map((e) => e.name)).toEqual(["fine.txt"]);
    expect(await page.isHidden("#error")).toBe(true);
  });
});
