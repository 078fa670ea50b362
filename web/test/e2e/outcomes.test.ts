// What an extraction says when it ends, in Chromium against web/dist, with archives made by real
// tools: entries written, entries blocked as unsafe and entries that failed (with their reason)
// are counted apart, each failed entry is named, and nothing of it stays on disk. Also the
// feedback while it runs: the progress line, the button, Cancel and where the outcome lands.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { launchBrowser, serveDist } from "./browser";
import { filesOf, pickedTree, pickPrivateFolder } from "./pickedFolder";

let browser: Browser;
let server: { url: string; close: () => Promise<void> };
let dir: string;

/** A stored ZIP entry of python's zipfile with one byte of its data flipped: its CRC no longer holds. */
function damagedZip(path: string): void {
  const script = [
    "import sys, zipfile",
    "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:",
    "    z.writestr('good.txt', 'this one is whole\\n')",
    "    z.writestr('bad.txt', 'this one has a flipped byte\\n')",
    "    z.writestr('sub/also-bad.txt', 'damaged in a folder of its own\\n')",
    "info = {i.filename: i for i in zipfile.ZipFile(sys.argv[1]).infolist()}",
    "data = bytearray(open(sys.argv[1], 'rb').read())",
    "for name in ('bad.txt', 'sub/also-bad.txt'):",
    "    at = info[name].header_offset",
    "    start = at + 30 + int.from_bytes(data[at+26:at+28], 'little') + int.from_bytes(data[at+28:at+30], 'little')",
    "    data[start + 5] ^= 0x20",
    "open(sys.argv[1], 'wb').write(data)",
  ].join("\n");
  execFileSync("python3", ["-c", script, path]);
}

/** Three files packed with Deflate64 by 7z, which the engine cannot inflate, and one plain one. */
function deflate64Zip(path: string): void {
  const src = join(dir, "d64src");
  mkdirSync(join(src, "big"), { recursive: true });
  for (let i = 1; i <= 3; i++) writeFileSync(join(src, "big", `part${i}.txt`), randomBytes(30_000).toString("base64"));
  writeFileSync(join(src, "plain.txt"), "inflated as usual\n");
  execFileSync("7z", ["a", "-tzip", "-mm=Deflate64", path, "big"], { cwd: src, stdio: "ignore" });
  execFileSync("zip", ["-q", path, "plain.txt"], { cwd: src });
}

/** One plain entry and one locked with a password. */
function lockedZip(path: string): void {
  const src = join(dir, "lockedsrc");
  mkdirSync(src, { recursive: true });
  writeFileSync(join(src, "plain.txt"), "readable without a password\n");
  writeFileSync(join(src, "secret.txt"), "locked away\n");
  execFileSync("zip", ["-q", path, "plain.txt"], { cwd: src });
  execFileSync("zip", ["-q", "-P", "hunter2", path, "secret.txt"], { cwd: src });
}

/** One file and five hard links to it: the links are blocked, and are no rows of the list. */
function hardLinksTar(path: string): void {
  const script = [
    "import io, sys, tarfile",
    "with tarfile.open(sys.argv[1], 'w') as t:",
    "    data = b'the one real file\\n'",
    "    info = tarfile.TarInfo('links/real.txt'); info.size = len(data)",
    "    t.addfile(info, io.BytesIO(data))",
    "    for i in range(5):",
    "        link = tarfile.TarInfo(f'links/link{i}.txt'); link.type = tarfile.LNKTYPE; link.linkname = 'links/real.txt'",
    "        t.addfile(link)",
  ].join("\n");
  execFileSync("python3", ["-c", script, path]);
}

/** Many folders of one file each, for a run long enough to cancel. */
function manyFoldersZip(path: string): void {
  const src = join(dir, "manysrc", "many");
  for (let i = 0; i < 120; i++) {
    mkdirSync(join(src, `d${i}`, "inner"), { recursive: true });
    writeFileSync(join(src, `d${i}`, "inner", "f.bin"), randomBytes(40_000));
  }
  execFileSync("zip", ["-q", "-r", "-0", path, "many"], { cwd: join(dir, "manysrc") });
}

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "veskar-outcomes-"));
  damagedZip(join(dir, "damaged.zip"));
  deflate64Zip(join(dir, "d64.zip"));
  lockedZip(join(dir, "locked.zip"));
  hardLinksTar(join(dir, "links.tar"));
  manyFoldersZip(join(dir, "many.zip"));
  server = await serveDist();
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
});

/** The default window's size: where the outcome must land in view. */
const windowSize = { width: 1140, height: 760 };

async function newPage(...scripts: (() => void)[]): Promise<Page> {
  const page = await (await browser.newContext({ viewport: windowSize })).newPage();
  for (const script of [pickPrivateFolder, ...scripts]) await page.addInitScript(script);
  return page;
}

/** Opens the file; `passwords` are typed into the prompt in turn, then it is cancelled. */
async function open(page: Page, name: string, passwords?: string[]): Promise<void> {
  await page.setInputFiles("#file", join(dir, name));
  if (passwords) {
    for (const password of passwords) {
      await page.fill("#pw-dialog[open] #pw-input", password);
      await page.click("#pw-dialog[open] #pw-ok");
    }
    await page.click("#pw-dialog[open] #pw-cancel");
  }
  await page.waitForSelector("#result:not([hidden]) .badge");
}

/** Clicks "Extract to a folder…" and waits until the run has ended (the button is back). */
async function extract(page: Page): Promise<{ status: string; failed: string[] }> {
  await page.click("#extract");
  await page.waitForFunction(() => {
    const status = document.getElementById("status")?.textContent ?? "";
    return !(document.getElementById("extract") as HTMLButtonElement).disabled && /^(Extracted|Извлеч)/.test(status);
  });
  return {
    status: (await page.textContent("#status")) ?? "",
    failed: await page.$$eval("#failed-list:not([hidden]) li", (rows) => rows.map((row) => row.textContent ?? "")),
  };
}

/** Whether the element lies wholly inside the viewport. */
function inView(page: Page, selector: string): Promise<boolean> {
  return page.$eval(selector, (element) => {
    const box = element.getBoundingClientRect();
    return box.height > 0 && box.top >= 0 && box.bottom <= window.innerHeight;
  });
}

const damagedWhy = "Its data is damaged: it failed the archive's check.";

describe("the outcome of an extraction", () => {
  it.each<{
    label: string;
    archive: string;
    passwords?: string[];
    lang?: string;
    status: string;
    failed: string[];
    written: Record<string, string>;
    blockedNote?: string;
  }>([
    {
      label: "stored entries with a flipped byte are named as damaged, and neither they nor their folder stay",
      archive: "damaged.zip",
      status: "Extracted 1 file. Skipped 0 unsafe items. 2 files could not be extracted:",
      failed: [`bad.txt — ${damagedWhy}`, `sub/also-bad.txt — ${damagedWhy}`],
      written: { "damaged/good.txt": "this one is whole\n" },
    },
    {
      label: "the same in Russian, with its plural forms",
      archive: "damaged.zip",
      lang: "ru",
      status: "Извлечён 1 файл. Пропущено 0 опасных элементов. Не удалось извлечь 2 файла:",
      failed: [
        "bad.txt — Данные повреждены: проверка архива не пройдена.",
        "sub/also-bad.txt — Данные повреждены: проверка архива не пройдена.",
      ],
      written: { "damaged/good.txt": "this one is whole\n" },
    },
    {
      label: "Deflate64 entries are named as unsupported, not unsafe",
      archive: "d64.zip",
      status: "Extracted 1 file. Skipped 0 unsafe items. 3 files could not be extracted:",
      failed: [1, 2, 3].map((i) => `big/part${i}.txt — Packed with a method Veskar can't read.`),
      written: { "d64/plain.txt": "inflated as usual\n" },
    },
    {
      label: "a wrong password names the locked entry, and writes nothing of it",
      archive: "locked.zip",
      passwords: ["not-the-password"],
      status: "Extracted 1 file. Skipped 0 unsafe items. 1 file could not be extracted:",
      failed: ["secret.txt — Wrong or missing password."],
      written: { "locked/plain.txt": "readable without a password\n" },
    },
    {
      label: "no password given: the same",
      archive: "locked.zip",
      passwords: [],
      status: "Extracted 1 file. Skipped 0 unsafe items. 1 file could not be extracted:",
      failed: ["secret.txt — Wrong or missing password."],
      written: { "locked/plain.txt": "readable without a password\n" },
    },
    {
      label: "blocked hard links are counted as the safety card counts them",
      archive: "links.tar",
      status: "Extracted 1 file. Skipped 5 unsafe items.",
      blockedNote: "5 unsafe items are blocked and will never be extracted.",
      failed: [],
      written: { "links/real.txt": "the one real file\n" },
    },
  ])("$label", async (row) => {
    const page = await newPage();
    await page.goto(server.url + (row.lang ? `?lang=${row.lang}` : ""));
    await open(page, row.archive, row.passwords);
    if (row.blockedNote) expect(await page.textContent("#security .blocked-note")).toBe(row.blockedNote);
    const outcome = await extract(page);
    expect(outcome.status).toBe(row.status);
    expect(outcome.failed).toEqual(row.failed);
    // Only whole files, and no folder left empty by a failed entry.
    const tree = await pickedTree(page);
    expect(filesOf(tree)).toEqual(Object.keys(row.written).sort());
    for (const [path, text] of Object.entries(row.written))
      expect(Buffer.from(tree[path]!, "base64").toString()).toBe(text);
    for (const folder of Object.keys(tree).filter((k) => k.endsWith("/")))
      expect(
        filesOf(tree).some((file) => file.startsWith(folder)),
        folder,
      ).toBe(true);
    // The outcome lands in view of the default window.
    expect(await inView(page, "#status")).toBe(true);
    if (row.failed.length) expect(await inView(page, "#failed-list")).toBe(true);
  });

  it("shows a hostile entry name in the failed list as text", async () => {
    const name = '<img src=x onerror="window.pwned=1">.txt';
    const path = join(dir, "hostile.zip");
    const script = [
      "import sys, zipfile",
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:",
      "    z.writestr(sys.argv[2], 'soon damaged\\n')",
      "data = bytearray(open(sys.argv[1], 'rb').read())",
      "data[30 + len(sys.argv[2].encode()) + 3] ^= 1",
      "open(sys.argv[1], 'wb').write(data)",
    ].join("\n");
    execFileSync("python3", ["-c", script, path, name]);
    const page = await newPage();
    await page.goto(server.url);
    await open(page, "hostile.zip");
    const outcome = await extract(page);
    expect(outcome.failed).toEqual([`${name} — ${damagedWhy}`]);
    expect(await page.locator("#failed-list img").count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { pwned?: number }).pwned)).toBeUndefined();
  });

  it("a later message takes the failed list away with the status it belonged to", async () => {
    const page = await newPage();
    await page.goto(server.url);
    await open(page, "damaged.zip");
    await extract(page);
    await page.click("#reset");
    await open(page, "links.tar");
    expect(await page.isHidden("#failed-list")).toBe(true);
    expect(await page.isHidden("#status")).toBe(true);
  });
});

/** Slows each write of the folder interface, so that a run lasts long enough to watch it. */
const slowWrites = () => {
  const proto = FileSystemWritableFileStream.prototype;
  const write = proto.write;
  proto.write = async function (this: FileSystemWritableFileStream, data: FileSystemWriteChunkType) {
    await new Promise((resolve) => setTimeout(resolve, 40));
    return write.call(this, data);
  };
};

/** Records each text the progress line shows, from the moment it appears. */
const recordProgress = () => {
  const seen: string[] = [];
  (window as unknown as { progressTexts: string[] }).progressTexts = seen;
  new MutationObserver(() => {
    const text = document.querySelector("#progress .progress-text")?.textContent;
    if (text !== undefined && text !== null && seen.at(-1) !== text) seen.push(text);
  }).observe(document, { subtree: true, childList: true, characterData: true });
};

describe("while an extraction runs", () => {
  it("says it is preparing at once, keeps the button off, and leaves room so the line covers nothing", async () => {
    const page = await newPage(slowWrites, recordProgress);
    await page.goto(server.url);
    await open(page, "many.zip");
    // The open's own line is over: what follows is the extraction's.
    await page.evaluate(() => ((window as unknown as { progressTexts: string[] }).progressTexts.length = 0));
    await page.click("#extract");
    await page.waitForSelector("#progress");
    expect(await page.isDisabled("#extract")).toBe(true);
    await page.waitForFunction(() => /files/.test(document.querySelector("#progress")?.textContent ?? ""));
    // Scrolled to the very end, the page's last line sits above the progress line.
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    const [footerBottom, lineTop] = await page.evaluate(() => [
      document.querySelector("footer.foot")!.getBoundingClientRect().bottom,
      document.getElementById("progress")!.getBoundingClientRect().top,
    ]);
    expect(footerBottom).toBeLessThanOrEqual(lineTop);
    await page.click("#progress-cancel");
    await page.waitForFunction(() => !(document.getElementById("extract") as HTMLButtonElement).disabled);
    const texts = await page.evaluate(() => (window as unknown as { progressTexts: string[] }).progressTexts);
    expect(texts[0]).toBe("Preparing to extract…");
    expect(texts).not.toContain("");
  });

  it("cancelled, leaves whole files only and no folder it made empty, and says so", async () => {
    const page = await newPage(slowWrites);
    await page.goto(server.url);
    await open(page, "many.zip");
    await page.click("#extract");
    // Where Cancel sits each time the counts change: it must stay put, or a click misses it.
    await page.waitForSelector("#progress-cancel");
    await page.evaluate(() => {
      const spots = new Set<string>();
      (window as unknown as { cancelSpots: Set<string> }).cancelSpots = spots;
      const note = () => {
        const r = document.getElementById("progress-cancel")?.getBoundingClientRect();
        if (r) spots.add(`${r.left},${r.top},${r.width}`);
      };
      note();
      new MutationObserver(note).observe(document.getElementById("progress")!, {
        subtree: true,
        childList: true,
        characterData: true,
      });
    });
    await page.waitForFunction(() =>
      /^Extracting… ([5-9]|\d\d+)\//.test(document.getElementById("status")?.textContent ?? ""),
    );
    await page.click("#progress-cancel");
    expect(
      await page.evaluate(() => [...(window as unknown as { cancelSpots: Set<string> }).cancelSpots]),
    ).toHaveLength(1);
    await page.waitForFunction(() =>
      /^Extraction cancelled/.test(document.getElementById("status")?.textContent ?? ""),
    );
    const status = (await page.textContent("#status")) ?? "";
    const written = Number(/(\d+) whole files? w/.exec(status)?.[1]);
    expect(status).toBe(
      `Extraction cancelled. ${written} whole ${written === 1 ? "file was" : "files were"} written; nothing half-written was left.`,
    );
    const tree = await pickedTree(page);
    const files = filesOf(tree);
    // Named with their sizes: an extra file says whether a whole one went uncounted or a piece stayed.
    const sizes = files.map((file) => `${file} ${Buffer.from(tree[file]!, "base64").length} B`);
    expect(files, `${status}\n${sizes.join("\n")}`).toHaveLength(written);
    expect(written).toBeLessThan(120);
    for (const file of files) {
      const [, folder] = /^many\/d(\d+)\/inner\/f\.bin$/.exec(file) ?? [];
      expect(folder, file).toBeDefined();
      expect(Buffer.from(tree[file]!, "base64")).toEqual(readFileSync(join(dir, "manysrc", file)));
    }
    for (const folder of Object.keys(tree).filter((k) => k.endsWith("/")))
      expect(
        files.some((file) => file.startsWith(folder)),
        folder,
      ).toBe(true);
    expect(await inView(page, "#status")).toBe(true);
  });

  it("cancelled before any file was whole, takes away the new folder too", async () => {
    const page = await newPage(() => {
      // Every write waits until Cancel has been pressed.
      const proto = FileSystemWritableFileStream.prototype;
      const write = proto.write;
      proto.write = async function (this: FileSystemWritableFileStream, data: FileSystemWriteChunkType) {
        while (!document.querySelector("#progress-cancel:disabled")) await new Promise((r) => setTimeout(r, 20));
        return write.call(this, data);
      };
    });
    await page.goto(server.url);
    await open(page, "d64.zip");
    await page.click("#extract");
    await page.waitForSelector("#progress-cancel");
    await page.click("#progress-cancel");
    await page.waitForFunction(() =>
      /^Extraction cancelled/.test(document.getElementById("status")?.textContent ?? ""),
    );
    expect(await pickedTree(page)).toEqual({});
  });
});
