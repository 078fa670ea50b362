// The engine as the page runs it: a module worker from dist/ loading libarchive.wasm
// in Debian's Chromium, reached through ArchiveEngine.
import { readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { build } from "esbuild";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { fixtureTimeout, makeFixtures } from "../engine/node-engine";
import { launchBrowser, serveDist } from "./browser";

let browser: Browser;
let server: { url: string; close: () => Promise<void> };
let fixtures: string;
let engineScript: string;

beforeAll(async () => {
  fixtures = await makeFixtures();
  // The page side of the engine, as one script that sets globalThis.VeskarEngine.
  const bundled = await build({
    entryPoints: [join(__dirname, "..", "..", "src", "engine", "index.ts")],
    bundle: true,
    format: "iife",
    globalName: "VeskarEngine",
    write: false,
    target: "es2022",
    // The page script's own address is not used: every test names the worker.
    logLevel: "error",
  });
  engineScript = bundled.outputFiles[0].text;
  browser = await launchBrowser();
  server = await serveDist();
}, fixtureTimeout);
afterAll(async () => {
  await browser?.close();
  await server?.close();
  rmSync(fixtures, { recursive: true, force: true });
});

async function enginePage(): Promise<Page> {
  // The engine comes in as an inline script, which the site's policy from the page server refuses.
  const page = await browser.newPage({ bypassCSP: true });
  // Any same-origin document will do: the worker and the wasm come from dist/.
  await page.goto(`${server.url}worker-bundle.js`);
  await page.addScriptTag({ content: engineScript });
  return page;
}

interface Listed {
  encrypted: boolean | null;
  files: [string, number][];
  readme: string | null;
  error: string | null;
}

// Opens the archive in the page and lists it; reads "readme.txt" when it is there.
function openInPage(page: Page, name: string, password?: string): Promise<Listed> {
  const base64 = readFileSync(join(fixtures, name)).toString("base64");
  return page.evaluate(
    async ({ base64, name, password, workerUrl }) => {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      // eslint-disable-next-line @typescript-eslint/no-explicit-any
      const { ArchiveEngine } = (globalThis as any).VeskarEngine;
      const engine = new ArchiveEngine();
      engine.init({ workerUrl });
      const session = await engine.open(new File([bytes], name));
      const out: Listed = { encrypted: null, files: [], readme: null, error: null };
      try {
        out.encrypted = await session.hasEncryptedData();
        if (password) await session.usePassword(password);
        const refs = await session.getFilesArray();
        out.files = refs.map((r: { path: string; file: { name: string; size: number } }) => [
          r.path + r.file.name,
          r.file.size,
        ]);
        const readme = refs.find((r: { file: { name: string } }) => r.file.name === "readme.txt");
        if (readme) out.readme = await (await readme.file.extract()).text();
      } catch (error) {
        out.error = (error as Error).message;
      } finally {
        session.close();
      }
      return out;
    },
    { base64, name, password, workerUrl: `${server.url}worker-bundle.js` },
  );
}

describe("engine in Chromium", () => {
  it.each([
    ["basic.zip", false],
    ["basic.tar.xz", null],
    ["basic.7z", false],
  ])("%s lists and extracts through the module worker", async (name, encrypted) => {
    const page = await enginePage();
    const got = await openInPage(page, name);
    expect(got.error).toBeNull();
    expect(got.encrypted).toBe(encrypted);
    expect(got.files.map(([p]) => p).sort()).toEqual(["docs/a.txt", "docs/sub/b.txt", "empty.txt", "readme.txt"]);
    expect(got.readme).toBe("hello\n");
    await page.close();
  });

  it("decrypts an AES-256 ZIP with its password", async () => {
    const page = await enginePage();
    const got = await openInPage(page, "aes256.zip", "Secret-1");
    expect(got.encrypted).toBe(true);
    expect(got.readme).toBe("hello\n");
    await page.close();
  });

  it("falls back to compiling the downloaded bytes when the wasm type is wrong", async () => {
    const page = await enginePage();
    let served = 0;
    await page.context().route("**/libarchive.wasm", async (route) => {
      served++;
      const response = await route.fetch();
      await route.fulfill({ response, headers: { ...response.headers(), "content-type": "application/octet-stream" } });
    });
    const got = await openInPage(page, "basic.zip");
    expect(got.readme).toBe("hello\n");
    expect(served).toBeGreaterThan(0);
    await page.close();
  });

  it.each([
    ["libarchive.wasm", "once on the page"],
    // A page that cannot compile it leaves each worker to load its own.
    ["no-such-engine.wasm", "by each worker"],
  ])("with the engine to compile on the page from %s, archives open; it is downloaded %s", async (wasm, how) => {
    const page = await enginePage();
    let served = 0;
    await page.context().route("**/libarchive.wasm", (route) => {
      served++;
      return route.continue();
    });
    const names = ["basic.zip", "basic.7z"];
    const archives = names.map((name) => readFileSync(join(fixtures, name)).toString("base64"));
    const listed = await page.evaluate(
      async ({ archives, names, workerUrl, engineUrl }) => {
        // eslint-disable-next-line @typescript-eslint/no-explicit-any
        const { ArchiveEngine } = (globalThis as any).VeskarEngine;
        const engine = new ArchiveEngine();
        engine.init({ workerUrl, engineUrl });
        await engine.prestart();
        const out: string[][] = [];
        for (const [i, base64] of archives.entries()) {
          const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
          const session = await engine.open(new File([bytes], names[i]));
          const refs = await session.getFilesArray();
          out.push(refs.map((r: { path: string; file: { name: string } }) => r.path + r.file.name).sort());
          session.close();
        }
        return out;
      },
      { archives, names, workerUrl: `${server.url}worker-bundle.js`, engineUrl: `${server.url}${wasm}` },
    );
    const expected = ["docs/a.txt", "docs/sub/b.txt", "empty.txt", "readme.txt"];
    expect(listed).toEqual([expected, expected]);
    // Two workers opened the two archives (and spares started after each).
    if (how === "once on the page") expect(served).toBe(1);
    else expect(served).toBeGreaterThanOrEqual(2);
    await page.close();
  });

  it("a PNG opens and then fails with libarchive's text", async () => {
    const page = await enginePage();
    const got = await openInPage(page, "image.png");
    expect(got.error).toBe("Unrecognized archive format");
    await page.close();
  });

  it("a missing worker script fails the open", async () => {
    const page = await enginePage();
    const error = await page.evaluate(async (workerUrl) => {
      // eslint-disable-next-line @typescript-eslint/no-explicit-any
      const { ArchiveEngine } = (globalThis as any).VeskarEngine;
      const engine = new ArchiveEngine();
      engine.init({ workerUrl });
      try {
        await engine.open(new File([new Uint8Array(1)], "x.zip"));
        return null;
      } catch (e) {
        return String(e);
      }
    }, `${server.url}no-such-worker.js`);
    expect(error).not.toBeNull();
    await page.close();
  });
});
