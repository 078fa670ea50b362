// The desktop window's ranged reads, failing or slow, in Chromium: the page's fake shell hands
// out addresses on a local server that answers ranges of real archives and can be told to fail
// part way, to cut the file short, to answer slowly or not at all. Each open ends with a clear
// message (or, when slow, with the archive) and the page stays usable.
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { randomBytes } from "node:crypto";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { readFile, stat } from "node:fs/promises";
import { tmpdir } from "node:os";
import { extname, join, normalize, sep } from "node:path";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
// @ts-expect-error plain ESM script without types
import { contentTypes } from "../../scripts/serve.mjs";
import { fixtureTimeout } from "../engine/node-engine";
import { launchBrowser } from "./browser";

/**
 * How the ranged address of one archive misbehaves from byte `after` on: it answers an error,
 * answers as if the file were cut there, or holds each answer until the test lets it go. Every
 * answer of a slow address comes `delayMs` late.
 */
interface Fault {
  kind: "error" | "short" | "hold";
  after: number;
  delayMs?: number;
}

const dist = join(__dirname, "..", "..", "dist");
let work: string;
let browser: Browser;
let server: Server;
let origin: string;
const faults = new Map<string, Fault>();
/** Answers held back by a "hold" fault; `release` lets them go and ends the holding. */
let held: (() => void)[] = [];
const release = () => {
  for (const fault of faults.values()) if (fault.kind === "hold") fault.after = Infinity;
  for (const answer of held) answer();
  held = [];
};
const archives = new Map<string, Buffer>();
/** The stretches of each archive that its address answered, as [start, end) pairs. */
const served = new Map<string, [number, number][]>();

/** How many distinct bytes of an archive were answered. */
function coverage(name: string): number {
  const spans = [...(served.get(name) ?? [])].sort((a, b) => a[0] - b[0]);
  let total = 0;
  let reach = 0;
  for (const [start, end] of spans) {
    if (end <= reach) continue;
    total += end - Math.max(start, reach);
    reach = end;
  }
  return total;
}

async function serveDist(req: IncomingMessage, res: ServerResponse): Promise<void> {
  try {
    let path = decodeURIComponent(new URL(req.url ?? "/", origin).pathname);
    if (path.endsWith("/")) path += "index.html";
    const file = normalize(join(dist, path));
    if (!file.startsWith(dist + sep) || !(await stat(file)).isFile()) throw new Error("not here");
    res.writeHead(200, { "Content-Type": contentTypes[extname(file)] ?? "application/octet-stream" });
    res.end(await readFile(file));
  } catch {
    res.writeHead(404, { "Content-Type": "text/plain" });
    res.end("not found");
  }
}

/** A ranged address as the shell answers it: one stretch per request, or the fault's answer. */
function serveRanged(name: string, req: IncomingMessage, res: ServerResponse): void {
  const bytes = archives.get(name);
  const range = /^bytes=(\d+)-(\d+)$/.exec(req.headers.range ?? "");
  if (!bytes || !range) {
    res.writeHead(404, { "Content-Type": "text/plain; charset=utf-8" });
    res.end("no file at this address");
    return;
  }
  const fault = faults.get(name);
  const first = Number(range[1]);
  let end = Math.min(Number(range[2]) + 1, bytes.length);
  const answer = (holding = true) => {
    if (fault && end > fault.after) {
      if (fault.kind === "hold" && holding) return void held.push(() => answer(false));
      if (fault.kind === "error") {
        res.writeHead(500, { "Content-Type": "text/plain; charset=utf-8" });
        return void res.end("disk went away");
      }
      if (fault.kind === "short") {
        // The file as cut at `after`: less than asked, or nothing at all past the cut.
        if (first >= fault.after) {
          res.writeHead(416, { "Content-Range": `bytes */${fault.after}` });
          return void res.end();
        }
        end = fault.after;
      }
    }
    served.set(name, [...(served.get(name) ?? []), [first, end]]);
    res.writeHead(206, {
      "Content-Type": "application/octet-stream",
      "Content-Range": `bytes ${first}-${end - 1}/${fault?.kind === "short" ? fault.after : bytes.length}`,
    });
    res.end(bytes.subarray(first, end));
  };
  setTimeout(answer, fault?.delayMs ?? 0);
}

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), "veskar-ranged-page-"));
  mkdirSync(join(work, "d"));
  // Incompressible entries: the engine reads the archive in several blocks.
  for (let i = 0; i < 300; i++)
    writeFileSync(join(work, "d", `f${String(i).padStart(3, "0")}.bin`), randomBytes(16384));
  const run = (cmd: string, args: string[]) => promisify(execFile)(cmd, args, { cwd: work });
  writeFileSync(join(work, "notes.txt"), "a text the preview shows\n");
  await run("zip", ["-qr", "many.zip", "d", "notes.txt"]);
  await run("tar", ["czf", "many.tar.gz", "d"]);
  // Names stored in CP949 without the UTF-8 flag, beside 40 MiB of data the open never needs.
  await run("python3", [
    "-c",
    `
import os, struct, sys, zlib
entries = [("제주여행/사진/바다.bin", os.urandom(40 << 20)),
           ("제주여행/일정표.txt", "1일차 성산일출봉\\n".encode()),
           ("제주여행/영수증 모음.txt", "항공 98,000원\\n".encode())]
central = b""
with open(sys.argv[1], "wb") as f:
    for name, data in entries:
        raw, offset, crc = name.encode("cp949"), f.tell(), zlib.crc32(data)
        f.write(struct.pack("<IHHHHHIIIHH", 0x04034b50, 20, 0, 0, 0, 0, crc, len(data), len(data), len(raw), 0) + raw + data)
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 20, 20, 0, 0, 0, 0, crc, len(data), len(data), len(raw), 0, 0, 0, 0, 0, offset) + raw
    start = f.tell()
    f.write(central)
    f.write(struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, len(entries), len(entries), len(central), start, 0))
`,
    join(work, "names-ko.zip"),
  ]);
  for (const name of ["many.zip", "many.tar.gz", "names-ko.zip"]) archives.set(name, readFileSync(join(work, name)));
  server = createServer((req, res) => {
    const path = new URL(req.url ?? "/", "http://x").pathname;
    if (path.startsWith("/ranged/")) return serveRanged(decodeURIComponent(path.slice("/ranged/".length)), req, res);
    if (path.startsWith("/size/")) {
      res.writeHead(200, { "Content-Type": "application/json" });
      return void res.end(JSON.stringify(archives.get(decodeURIComponent(path.slice("/size/".length)))?.length ?? 0));
    }
    void serveDist(req, res);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  browser = await launchBrowser();
}, fixtureTimeout);

afterAll(async () => {
  release();
  await browser?.close();
  await new Promise((resolve) => server?.close(resolve));
  rmSync(work, { recursive: true, force: true });
});

/** The shell's page global as the window offers it: "open-file" and ranged addresses. */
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
      readFile: async () => {
        throw new Error("read whole: never in the window");
      },
      rangedFile: async (path: string) => ({
        url: `${location.origin}/ranged/${encodeURIComponent(path)}`,
        size: await (await fetch(`/size/${encodeURIComponent(path)}`)).json(),
      }),
    },
  };
  (window as unknown as { __emit: unknown }).__emit = (name: string, payload: unknown) =>
    handlers.get(name)?.({ payload });
};

async function windowPage(): Promise<{ page: Page; context: BrowserContext }> {
  const context = await browser.newContext();
  await context.addInitScript(fakeShell);
  const page = await context.newPage();
  await page.goto(`${origin}/`);
  return { page, context };
}

/** Emits "open-file" as the shell does: the page handles it on its own time. */
const emitOpen = (page: Page, path: string) =>
  page.evaluate((p) => {
    setTimeout(() => (window as unknown as { __emit: (n: string, p: unknown) => void }).__emit("open-file", p));
  }, path);

/** The page is still usable: the demo archive opens and shows its verdict. */
async function opensTheSample(page: Page): Promise<void> {
  if (await page.isVisible("#reset")) await page.click("#reset");
  await page.click("#sample");
  await page.waitForFunction(
    () => document.querySelector("#summary .archive-name")?.textContent === "Jeju-Trip-2026.zip",
  );
  expect(await page.textContent("#security .badge")).toBe("Dangerous");
}

describe("an archive on a failing or slow source in the window", () => {
  it.each([
    ["many.tar.gz", "error", "the archive engine reported “The archive's file could not be read: disk went away”."],
    ["many.zip", "error", "the archive engine reported “The archive's file could not be read: disk went away”."],
    [
      "many.tar.gz",
      "short",
      "the archive engine reported “The archive's file could not be read: the file changed after it was opened”.",
    ],
  ] as const)(
    "%s whose source answers %s part way shows why, and the page opens the next archive",
    async (name, kind, why) => {
      faults.set(name, { kind, after: 2 << 20 });
      const { page, context } = await windowPage();
      try {
        await emitOpen(page, name);
        await page.waitForSelector("#error:not([hidden])");
        expect(await page.textContent("#error")).toBe(`Couldn't open “${name}”: ${why}`);
        expect(await page.isVisible("#intro")).toBe(true);
        await opensTheSample(page);
      } finally {
        faults.delete(name);
        await context.close();
      }
    },
  );

  it("a slow source that stalls part way shows its progress and keeps the page answering, then opens", async () => {
    faults.set("many.tar.gz", { kind: "hold", after: 2 << 20, delayMs: 100 });
    const { page, context } = await windowPage();
    try {
      await emitOpen(page, "many.tar.gz");
      // Held at 2 MiB, the open is still running: its progress line says how far it has come.
      await page.waitForFunction(() =>
        /^Reading the archive… .* of 4\.7 MB$/.test(document.querySelector("#progress")?.textContent ?? ""),
      );
      // The page's own thread is free while the engine waits: the language menu redraws the page.
      await page.selectOption("#lang", "de");
      await page.waitForFunction(() => document.documentElement.lang === "de");
      await page.selectOption("#lang", "en");
      expect(await page.isVisible("#intro")).toBe(true);
      release();
      await page.waitForFunction(() => document.querySelector("#summary .archive-name")?.textContent === "many.tar.gz");
      expect(await page.textContent("#summary .one-line")).toMatch(/^300 files · /);
      expect(await page.isHidden("#error")).toBe(true);
      expect(await page.$("#progress")).toBeNull();
    } finally {
      faults.delete("many.tar.gz");
      await context.close();
    }
  });

  it("a source that stops answering never holds the page: the next archive opens", async () => {
    faults.set("many.zip", { kind: "hold", after: 0 });
    const { page, context } = await windowPage();
    try {
      await emitOpen(page, "many.zip");
      await page.waitForSelector("#progress", { state: "attached" });
      await opensTheSample(page);
      expect(await page.isHidden("#error")).toBe(true);
    } finally {
      faults.delete("many.zip");
      await context.close();
    }
  });

  it("a picked file that changes on disk after the open: its entries say they cannot be read, the next archive opens", async () => {
    const picked = join(work, "picked.zip");
    writeFileSync(picked, archives.get("many.zip")!);
    const { page, context } = await windowPage();
    try {
      await page.setInputFiles("#file", picked);
      await page.waitForFunction(() => document.querySelector("#summary .archive-name")?.textContent === "picked.zip");
      const logged: string[] = [];
      page.on("console", (message) => logged.push(message.text()));
      // The browser's File now fails every read.
      writeFileSync(picked, "changed");
      await page.locator("#list tr", { has: page.locator(".file", { hasText: /^notes\.txt$/ }) }).click();
      await page.waitForSelector("#preview .error");
      expect(await page.textContent("#preview .error")).toBe("Couldn't be read from the archive.");
      expect(logged.some((text) => text.includes("The archive's file could not be read: "))).toBe(true);
      await opensTheSample(page);
    } finally {
      await context.close();
    }
  });
});

describe("names repaired in the window", () => {
  it("a ZIP whose names need repair opens through its address, reading only its directory and the stretches it needs", async () => {
    const { page, context } = await windowPage();
    try {
      served.delete("names-ko.zip");
      await emitOpen(page, "names-ko.zip");
      await page.waitForFunction(
        () => document.querySelector("#summary .archive-name")?.textContent === "names-ko.zip",
      );
      expect(await page.textContent("#list")).toContain("영수증 모음.txt");
      expect(await page.textContent("#summary")).toContain("CP949 (Korean)");
      // The preview reads its entry's data through the repaired copy.
      await page.locator("#list tr", { has: page.locator(".file", { hasText: /^일정표\.txt$/ }) }).click();
      await page.waitForFunction(
        () => document.querySelector("#preview .prev-text")?.textContent === "1일차 성산일출봉\n",
      );
      // Never the 40 MiB of the entry nobody looked at.
      expect(coverage("names-ko.zip")).toBeLessThan(8 << 20);
    } finally {
      await context.close();
    }
  });
});
