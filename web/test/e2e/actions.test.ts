// Actions on an open archive in Chromium against web/dist: extraction into a real folder handle
// (the picker answers with a folder of the origin-private file system), the repaired ZIP,
// share links and the shared-report view, and the benchmark view.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { execFileSync } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { launchBrowser, serveDist } from "./browser";
import { filesOf, pickedTree, pickPrivateFolder } from "./pickedFolder";
import { pythonEntries, pythonZip, unzipTest } from "./zipTools";
import { encodeReport, type ShareReport } from "../../src/share/report";

let browser: Browser;
let server: { url: string; close: () => Promise<void> };
let dir: string;

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "veskar-actions-"));
  pythonZip(join(dir, "all-blocked.zip"), [
    ["../up.txt", "up"],
    ["../../twice-up.txt", "up up"],
    ["/etc/absolute.txt", "abs"],
  ]);
  pythonZip(join(dir, "project.zip"), [
    ["project/readme.md", "# new readme\n"],
    ["project/src/main.c", "int main(void) { return 0; }\n"],
  ]);
  server = await serveDist();
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
});

async function newPage(init?: () => void, context?: BrowserContext): Promise<Page> {
  const page = await (context ?? (await browser.newContext())).newPage();
  if (init) await page.addInitScript(init);
  return page;
}

async function openArchive(page: Page, open: () => Promise<void>): Promise<void> {
  await open();
  await page.waitForSelector("#result:not([hidden]) .badge");
}
const openSample = (page: Page) => openArchive(page, () => page.click("#sample"));
const openFile = (page: Page, path: string) => openArchive(page, () => page.setInputFiles("#file", path));

/** Paths of the rows that carry the blocked tag. */
function blockedRows(page: Page): Promise<string[]> {
  return page.$$eval("#list tr", (rows) =>
    rows
      .filter((row) => row.querySelector(".tag.danger"))
      .map((row) => (row.querySelector(".dir")?.textContent ?? "") + (row.querySelector(".file")?.textContent ?? "")),
  );
}

async function extract(page: Page): Promise<string> {
  await page.click("#extract");
  await page.waitForFunction(() => /^Extracted /.test(document.getElementById("status")?.textContent ?? ""));
  return (await page.textContent("#status")) ?? "";
}

describe("extract to a folder", () => {
  const sample = () => pythonEntries(join(__dirname, "../../dist/sample.zip"));

  it("writes the sample without its blocked entries, into a new folder named after it", async () => {
    const page = await newPage(pickPrivateFolder);
    await page.goto(server.url);
    await openSample(page);
    const blocked = await blockedRows(page);
    expect(blocked).toContain("../../Windows/System32/evil.dll");
    const wanted = sample().filter((e) => !blocked.includes(e.name));

    const status = await extract(page);
    const skipped = sample().length - wanted.length;
    expect(status).toBe(`Extracted ${wanted.length} files. Skipped ${skipped} unsafe item${skipped === 1 ? "" : "s"}.`);
    const tree = await pickedTree(page);
    expect(filesOf(tree)).toEqual(wanted.map((e) => `Jeju-Trip-2026/${e.name}`).sort());
    for (const entry of wanted) expect(Buffer.from(tree[`Jeju-Trip-2026/${entry.name}`], "base64")).toEqual(entry.data);
    expect(Object.keys(tree).some((k) => k.includes("evil") || k.includes("Windows"))).toBe(false);
  });

  it('writes a second run beside the first under "(2)" names, leaving the first files as they were', async () => {
    const page = await newPage(pickPrivateFolder);
    await page.goto(server.url);
    await openSample(page);
    await extract(page);
    const first = await pickedTree(page);
    await page.evaluate(() => (document.getElementById("status")!.textContent = ""));
    await extract(page);
    const second = await pickedTree(page);
    for (const [path, bytes] of Object.entries(first)) expect(second[path]).toBe(bytes);
    const added = filesOf(second).filter((p) => !(p in first));
    expect(added).toEqual(
      filesOf(first)
        .map((p) => p.replace(/^Jeju-Trip-2026\//, "Jeju-Trip-2026 (2)/"))
        .sort(),
    );
  });

  it("writes into an existing root folder of the same name, numbering only the files that are taken", async () => {
    const page = await newPage(pickPrivateFolder);
    await page.goto(server.url);
    await openFile(page, join(dir, "project.zip"));
    await extract(page);
    const first = await pickedTree(page);
    expect(filesOf(first)).toEqual(["project/readme.md", "project/src/main.c"]);
    await page.evaluate(() => (document.getElementById("status")!.textContent = ""));
    await extract(page);
    const second = await pickedTree(page);
    expect(filesOf(second)).toEqual([
      "project/readme (2).md",
      "project/readme.md",
      "project/src/main (2).c",
      "project/src/main.c",
    ]);
    for (const [path, bytes] of Object.entries(first)) expect(second[path]).toBe(bytes);
    expect(Buffer.from(second["project/readme (2).md"], "base64").toString()).toBe("# new readme\n");
  });

  it("writes no file at all from an archive whose every entry is blocked", async () => {
    const page = await newPage(pickPrivateFolder);
    await page.goto(server.url);
    await openFile(page, join(dir, "all-blocked.zip"));
    expect((await blockedRows(page)).length).toBe(3);
    expect(await extract(page)).toBe("Extracted 0 files. Skipped 3 unsafe items.");
    expect(filesOf(await pickedTree(page))).toEqual([]);
  });

  it("says what is missing where the browser has no folder picker", async () => {
    const page = await newPage(() => {
      delete (window as unknown as { showDirectoryPicker?: unknown }).showDirectoryPicker;
      delete (Window.prototype as unknown as { showDirectoryPicker?: unknown }).showDirectoryPicker;
    });
    await page.goto(server.url);
    await openSample(page);
    await page.click("#extract");
    await expect
      .poll(() => page.textContent("#status"))
      .toBe("Extracting to a folder needs Chrome or Edge. You can still download files one by one.");
  });

  it("ends quietly when the picker is closed", async () => {
    const page = await newPage(() => {
      (window as unknown as { showDirectoryPicker: unknown }).showDirectoryPicker = async () => {
        (window as unknown as { pickerAsked: boolean }).pickerAsked = true;
        throw new DOMException("The user aborted a request.", "AbortError");
      };
    });
    await page.goto(server.url);
    await openSample(page);
    await page.click("#extract");
    await page.waitForFunction(() => (window as unknown as { pickerAsked?: boolean }).pickerAsked === true);
    expect(await page.isHidden("#status")).toBe(true);
  });
});

describe("extract a large tar.gz in parts at once", () => {
  it("writes every entry from several workers, each ended afterwards, byte-identical to the files", async () => {
    // About 40 MiB once inflated: large enough for the page to split the work.
    const tree = join(dir, "parts");
    execFileSync("mkdir", ["-p", join(tree, "big", "deep")]);
    const expected: Record<string, string> = {};
    for (let i = 0; i < 60; i++) {
      const name = `big/${i % 2 ? "deep/" : ""}part-${i}.txt`;
      const text = randomBytes(i % 7 === 0 ? 1_700_000 : 300_000 + i * 1000).toString("base64");
      writeFileSync(join(tree, name), text);
      expected[name] = createHash("sha256").update(text).digest("hex");
    }
    execFileSync("tar", ["czf", "../parts.tar.gz", "big"], { cwd: tree });
    const page = await newPage(() => {
      // Counts the engine workers started and ended.
      const counts = { started: 0, ended: 0 };
      (window as unknown as { workerCounts: typeof counts }).workerCounts = counts;
      const Original = window.Worker;
      window.Worker = class extends Original {
        constructor(url: string | URL, options?: WorkerOptions) {
          super(url, options);
          counts.started++;
        }
        override terminate() {
          counts.ended++;
          super.terminate();
        }
      };
    });
    await page.addInitScript(pickPrivateFolder);
    await page.goto(server.url);
    const counts = () =>
      page.evaluate(() => ({
        ...(window as unknown as { workerCounts: { started: number; ended: number } }).workerCounts,
      }));
    // Alive once the page is quiet: the open archive's worker and the two kept ahead of the next open.
    const alive = async () => {
      const { started, ended } = await counts();
      return started - ended;
    };
    const settled = { timeout: 20_000 };
    await expect.poll(alive, settled).toBe(2);
    const before = await counts();
    await openFile(page, join(dir, "parts.tar.gz"));
    expect(await extract(page)).toBe("Extracted 60 files. Skipped 0 unsafe items.");
    // hardwareConcurrency decides how many: at least one helper on a machine of several cores.
    const cores = await page.evaluate(() => navigator.hardwareConcurrency);
    const helpers = Math.max(1, Math.min(4, Math.floor(cores / 2))) - 1;
    // Every helper (one of them a worker kept ahead) ended after the extraction.
    await expect.poll(alive, settled).toBe(3);
    expect((await counts()).ended - before.ended).toBe(helpers);
    const hashes = await page.evaluate(async () => {
      const out: Record<string, string> = {};
      const walk = async (folder: FileSystemDirectoryHandle, prefix: string) => {
        for await (const [name, handle] of folder as unknown as AsyncIterable<[string, FileSystemHandle]>) {
          if (handle.kind === "directory") await walk(handle as FileSystemDirectoryHandle, `${prefix}${name}/`);
          else {
            const bytes = await (await (handle as FileSystemFileHandle).getFile()).arrayBuffer();
            const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
            out[prefix + name] = [...digest].map((b) => b.toString(16).padStart(2, "0")).join("");
          }
        }
      };
      const root = await navigator.storage.getDirectory();
      await walk(await root.getDirectoryHandle("picked"), "");
      return out;
    });
    expect(hashes).toEqual(expected);
  });
});

describe("single-entry download", () => {
  it("saves the previewed entry under its base name with the engine's bytes", async () => {
    const page = await newPage();
    await page.goto(server.url);
    await openSample(page);
    await page.locator("#list tr", { has: page.locator(".file", { hasText: /^notes\.txt$/ }) }).click();
    const button = page.locator("#preview button", { hasText: "Download this file" });
    const [download] = await Promise.all([page.waitForEvent("download"), button.click()]);
    expect(download.suggestedFilename()).toBe("notes.txt");
    const saved = join(mkdtempSync(join(tmpdir(), "veskar-entry-")), "notes.txt");
    await download.saveAs(saved);
    const expected = pythonEntries(join(__dirname, "../../dist/sample.zip")).find(
      (e) => e.name === "Jeju-Trip-2026/notes.txt",
    );
    expect(readFileSync(saved)).toEqual(expected?.data);
  });
});

describe("the repaired ZIP", () => {
  it("saves the names demo with UTF-8 names that unzip, python and the page itself read back", async () => {
    const page = await newPage();
    await page.goto(server.url);
    await openArchive(page, () => page.click("#sample-names"));
    const shownNames = await page.$$eval("#list tr", (rows) =>
      rows.map((r) => (r.querySelector(".dir")?.textContent ?? "") + (r.querySelector(".file")?.textContent ?? "")),
    );
    expect(shownNames).toContain("제주여행/일정표.txt");

    const [download] = await Promise.all([page.waitForEvent("download"), page.click(".fix-banner button")]);
    expect(download.suggestedFilename()).toBe("Jeju-2026-old-fixed.zip");
    const saved = join(mkdtempSync(join(tmpdir(), "veskar-fixed-")), download.suggestedFilename());
    await download.saveAs(saved);
    expect(await page.textContent("#status")).toBe("Fixed ZIP saved with UTF-8 names. 0 unsafe items were left out.");

    expect(unzipTest(saved)).toMatch(/No errors detected/);
    const entries = pythonEntries(saved);
    expect(entries.map((e) => e.name).sort()).toEqual([...shownNames].sort());
    expect(entries.every((e) => e.utf8Flag)).toBe(true);
    const original = pythonEntries(join(__dirname, "../../dist/sample-names-ko.zip"));
    expect(entries.map((e) => e.data)).toEqual(original.map((e) => e.data));

    await page.setInputFiles("#file", saved);
    await page.waitForFunction(
      () => document.querySelector("#summary .archive-name")?.textContent === "Jeju-2026-old-fixed.zip",
    );
    expect(await page.locator(".fix-banner").count()).toBe(0);
    const reopened = await page.$$eval("#list tr", (rows) =>
      rows.map((r) => (r.querySelector(".dir")?.textContent ?? "") + (r.querySelector(".file")?.textContent ?? "")),
    );
    expect(reopened).toEqual(shownNames);
  });
});

describe("share links", () => {
  it("copies a link without the query when the share sheet is dismissed; a fresh page shows it as a shared report", async () => {
    const context = await browser.newContext({ permissions: ["clipboard-read", "clipboard-write"] });
    const page = await newPage(() => {
      (navigator as unknown as { share: unknown }).share = async () => {
        throw new DOMException("Share canceled", "AbortError");
      };
    }, context);
    await page.goto(server.url + "?lang=en");
    await openSample(page);
    expect(await page.isChecked("#share-name")).toBe(false);
    await page.check("#share-name");
    await page.click("#share");
    await expect.poll(() => page.textContent("#status")).toBe("Report link copied to the clipboard.");
    const link = await page.evaluate(() => navigator.clipboard.readText());
    expect(link.startsWith(`${server.url}#r=`)).toBe(true);

    const viewer = await newPage();
    await viewer.goto(link);
    await viewer.waitForSelector("#report:not([hidden]) .verdict");
    expect(await viewer.isHidden("#intro")).toBe(true);
    expect(await viewer.textContent("#report-card .archive-name")).toBe("Jeju-Trip-2026.zip");
    expect(await viewer.textContent("#report-card .verdict h2")).toBe("Do not extract");
    expect(await viewer.textContent("#report-card .verdict-ico")).toBe("⚠");
    expect(await viewer.textContent("#report-card .one-line")).toMatch(/^7 files · .+ when extracted · ZIP$/);
    expect(await viewer.textContent("#report-card .blocked-note")).toMatch(/unsafe items? (is|are) blocked/);
    expect(await viewer.locator("#report-card .finding").count()).toBeGreaterThan(0);

    await viewer.click("#report-card .report-actions button");
    await viewer.waitForSelector("#intro:not([hidden])");
    expect(new URL(viewer.url()).hash).toBe("");
  });

  it("starts the name box unticked after a history navigation, and then leaves the name out", async () => {
    const context = await browser.newContext({ permissions: ["clipboard-read", "clipboard-write"] });
    const page = await newPage(() => {
      delete (Navigator.prototype as unknown as { share?: unknown }).share;
    }, context);
    await page.goto(server.url);
    await openSample(page);
    await page.check("#share-name");
    // Chromium restores a ticked box when the page is reached again through the history.
    await page.goto(server.url + "bench.json");
    await page.goBack();
    await page.waitForLoadState("load");
    expect(await page.isChecked("#share-name")).toBe(false);
    await openSample(page);
    await page.click("#share");
    await expect.poll(() => page.textContent("#status")).toBe("Report link copied to the clipboard.");
    const link = await page.evaluate(() => navigator.clipboard.readText());
    const json = Buffer.from(link.split("#r=")[1], "base64url").toString("utf8");
    expect(JSON.parse(json)).not.toHaveProperty("name");
  });

  it.each([
    ["not base64", "#r=%%%not-base64"],
    ["valid base64 of a wrong report", `#r=${Buffer.from('{"v":2}').toString("base64url")}`],
  ])("falls back to the intro for a damaged link (%s), keeping the fragment", async (_label, fragment) => {
    const page = await newPage();
    await page.goto(server.url + fragment);
    await page.waitForSelector("#intro:not([hidden])");
    expect(await page.isHidden("#report")).toBe(true);
    expect(new URL(page.url()).hash).toBe(fragment);
  });

  it("shows a hostile archive name and finding code as literal text", async () => {
    const name = '<img src=x onerror="window.pwned=1"><script>window.pwned=2</script>.zip';
    const report: ShareReport = {
      v: 1,
      name,
      type: "zip",
      files: 1,
      size: 10,
      level: "caution",
      blocked: 0,
      cats: { executable: 1 },
      findings: [["FOO_BAR", 12, "warn"]],
    };
    const page = await newPage();
    await page.goto(`${server.url}#r=${encodeReport(report)}`);
    await page.waitForSelector("#report:not([hidden]) .verdict");
    expect(await page.textContent("#report-card .archive-name")).toBe(name);
    expect(await page.locator("#report-card img, #report-card script").count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { pwned?: number }).pwned)).toBeUndefined();
    expect(await page.textContent("#report-card .finding b")).toBe("FOO_BAR");
    expect(await page.textContent("#report-card .finding .count")).toBe("×12");
    expect(await page.textContent("#report-card .verdict h2")).toBe("Open with caution");
  });
});

describe("the benchmark view", () => {
  it("shows what the committed bench.json measured: counts, marks, engine and date", async () => {
    const page = await newPage();
    await page.goto(server.url + "#benchmark");
    await page.waitForSelector("#bench:not([hidden]) table.bench");
    const measured = JSON.parse(readFileSync(join(__dirname, "../../dist/bench.json"), "utf8")) as {
      version: string;
      engine: string;
      generatedAt: string;
      cases: { detected: boolean; contained: boolean }[];
    };
    expect(measured.cases).toHaveLength(33);
    expect(measured.engine).toMatch(/^libarchive \d+\.\d+\.\d+$/);
    const total = measured.cases.length;
    const detected = measured.cases.filter((c) => c.detected).length;
    const contained = measured.cases.filter((c) => c.contained).length;
    expect(await page.$$eval("#bench-card .gauge-label b", (b) => b.map((e) => e.textContent))).toEqual([
      `${detected}/${total}`,
      `${contained}/${total}`,
    ]);
    expect(await page.locator("#bench-card tbody tr").count()).toBe(total);
    expect(await page.locator("#bench-card td.mark.ok").count()).toBe(detected + contained);
    expect(await page.locator("#bench-card td.mark.bad").count()).toBe(2 * total - detected - contained);
    expect(await page.locator("#bench-card .bench-note").count()).toBe(
      detected === total && contained === total ? 1 : 0,
    );
    expect(await page.textContent("#bench-card tbody tr:first-child td:first-child")).toBe("Path traversal (../)path");
    expect(await page.locator("#bench-card p.muted").last().textContent()).toBe(
      `Veskar ${measured.version} · ${measured.engine} · measured ${measured.generatedAt}`,
    );

    await page.click("#bench-card .report-actions button");
    await page.waitForSelector("#intro:not([hidden])");
    expect(new URL(page.url()).hash).toBe("");
  });

  it("takes the Korean titles in Korean", async () => {
    const page = await newPage();
    await page.goto(server.url + "?lang=ko#benchmark");
    await page.waitForSelector("#bench:not([hidden]) table.bench");
    expect(await page.textContent("#bench-card tbody tr:first-child td:first-child")).toBe("경로 탐색(../)path");
  });
});
