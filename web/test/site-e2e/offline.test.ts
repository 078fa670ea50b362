// The offline cache in Chromium over https on loopback, and its absence over plain http.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import type { Server } from "node:http";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import { encodeReport, type ShareReport } from "../../src/share/report";
import { sitePolicy } from "../../src/site/build/hostFiles";
import { CORE } from "../../src/site/run/swRules";
import settings from "../../site.settings.json";
// @ts-expect-error plain ESM script without types
import { startServer } from "../../scripts/serve.mjs";
import { launchSiteBrowser } from "./browser";
import { copySite } from "./site";
import { serveSite, type SiteServer } from "./siteServer";
import { makeCertificate } from "./tls";

const tls = makeCertificate();
let browser: Browser;
let root: string;

beforeAll(async () => {
  browser = await launchSiteBrowser(tls.spki);
  root = copySite();
});
afterAll(async () => {
  await browser?.close();
});

// Records every registration the page asks for.
async function watchRegistrations(context: BrowserContext): Promise<void> {
  await context.addInitScript(() => {
    const calls: string[] = [];
    (window as unknown as { __registrations: string[] }).__registrations = calls;
    const container = navigator.serviceWorker;
    if (!container) return;
    const register = container.register.bind(container);
    container.register = (url: string | URL, options?: RegistrationOptions) => {
      calls.push(String(url));
      return register(url, options);
    };
  });
}

const registrations = (page: Page) =>
  page.evaluate(() => (window as unknown as { __registrations: string[] }).__registrations);

describe("over plain http", () => {
  it("registers no worker", async () => {
    const server = await serveSite(root);
    const context = await browser.newContext();
    await watchRegistrations(context);
    const page = await context.newPage();
    await page.goto(server.url + "/", { waitUntil: "load" });
    // The registration would be made inside the load event, which has run by now.
    expect(await registrations(page)).toEqual([]);
    expect(await page.evaluate(() => navigator.serviceWorker.getRegistrations().then((r) => r.length))).toBe(0);
    await context.close();
    await server.close();
  });

  it("runs the page from the display-less page server under the site's own headers: a sample opens, nothing is refused", async () => {
    const server: Server = await startServer(0, root);
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.addInitScript(() => {
      const seen: string[] = [];
      (window as unknown as { __violations: string[] }).__violations = seen;
      document.addEventListener("securitypolicyviolation", (e) => seen.push(`${e.effectiveDirective} ${e.blockedURI}`));
    });
    const response = await page.goto(`http://127.0.0.1:${(server.address() as AddressInfo).port}/`);
    expect(response?.headers()["content-security-policy"]).toBe(sitePolicy(settings));
    await page.click("#sample");
    await page.waitForSelector("#result:not([hidden]) .badge");
    expect(await page.textContent("#list")).toContain("receipt.pdf.exe");
    expect(await page.evaluate(() => (window as unknown as { __violations: string[] }).__violations)).toEqual([]);
    await context.close();
    await new Promise((resolve) => server.close(resolve));
  });
});

describe("over https, after one visit", () => {
  let server: SiteServer;
  let context: BrowserContext;
  let page: Page;
  let cacheName: string;

  beforeAll(async () => {
    server = await serveSite(root, tls);
    context = await browser.newContext();
    await watchRegistrations(context);
    page = await context.newPage();
    await page.goto(server.url + "/", { waitUntil: "load" });
    // Active and controlling this page once precaching is done (it claims open pages).
    await page.waitForFunction(() => navigator.serviceWorker.controller?.state === "activated");
  });
  afterAll(async () => {
    await context?.close();
    await server?.close();
  });

  const storedPaths = () =>
    page.evaluate(async () => {
      const names = await caches.keys();
      const out: Record<string, string[]> = {};
      for (const name of names)
        out[name] = (await (await caches.open(name)).keys()).map(
          (r) => new URL(r.url).pathname + new URL(r.url).search,
        );
      return out;
    });

  it("registered /sw.js once, after the load event, and holds the seven core paths", async () => {
    expect(await registrations(page)).toEqual(["/sw.js"]);
    const stored = await storedPaths();
    const names = Object.keys(stored);
    expect(names).toHaveLength(1);
    cacheName = names[0];
    expect(cacheName).toMatch(/^veskar-[0-9a-f]{16}$/);
    expect(readFileSync(join(root, "sw.js"), "utf8")).toContain(cacheName.slice("veskar-".length));
    expect(stored[cacheName].sort()).toEqual([...CORE].sort());
  });

  it("lets HEAD and POST requests through to the host and stores neither", async () => {
    const before = server.log.length;
    const statuses = await page.evaluate(async () => [
      (await fetch("/app.js", { method: "HEAD" })).status,
      (await fetch("/sample.zip", { method: "POST", body: "x" })).status,
    ]);
    // Both reached the host, which serves GET and HEAD only.
    expect(statuses).toEqual([200, 405]);
    expect(server.log.slice(before)).toEqual(["HEAD /app.js", "POST /sample.zip"]);
    expect((await storedPaths())[cacheName]).not.toContain("/sample.zip");
  });

  it("fetches the dashboard from the host every time and never stores it", async () => {
    const dash = await context.newPage();
    const response = await dash.goto(server.url + "/admin/");
    expect(response?.status()).toBe(200);
    expect(await dash.evaluate(() => navigator.serviceWorker.controller !== null)).toBe(true);
    await dash.close();
    expect((await storedPaths())[cacheName].filter((p) => p.startsWith("/admin"))).toEqual([]);
    server.offline = true;
    try {
      const offlineDash = await context.newPage();
      await expect(offlineDash.goto(server.url + "/admin/")).rejects.toThrow(/ERR_/);
      await offlineDash.close();
    } finally {
      server.offline = false;
    }
  });

  it("sends identity, access and every spelling of a dashboard path to the host, and stores none", async () => {
    // What the access proxy and the sign-in host would answer: a 200 with the operator's address.
    mkdirSync(join(root, "cdn-cgi", "access"), { recursive: true });
    writeFileSync(join(root, "cdn-cgi", "access", "get-identity"), '{"email":"operator@example.test"}');
    mkdirSync(join(root, ".auth"), { recursive: true });
    writeFileSync(join(root, ".auth", "me"), '{"clientPrincipal":null}');
    const paths = [
      "/cdn-cgi/access/get-identity",
      "/CDN-CGI/access/get-identity",
      "/cdn%2Dcgi/access/get-identity",
      "/.auth/me",
      "/%2Eauth/me",
      "/ADMIN/",
      "/Admin/admin.js",
      "/%61dmin/",
      "/admin%2Findex.html",
      "/%2fadmin/",
      "/x/..%2fadmin/",
      "/x%2f..%2fadmin/",
      "/x/..%2fadmin/admin.js",
      "/%2e%2e/admin/",
    ];
    const before = server.log.length;
    const statuses = await page.evaluate((list) => Promise.all(list.map(async (p) => (await fetch(p)).status)), paths);
    expect(statuses.filter((s) => s === 200).length).toBeGreaterThan(paths.length / 2);
    const reached = new Set(server.log.slice(before));
    // As the browser sends them ("%2e%2e" is a dot segment to it, too).
    expect(paths.filter((p) => !reached.has(`GET ${new URL(p, server.url).pathname}`))).toEqual([]);
    // Nothing of them in the store, however spelt.
    const stored = (await storedPaths())[cacheName];
    const folded = (p: string) =>
      new URL("https://x" + decodeURIComponent(decodeURIComponent(p)).toLowerCase()).pathname;
    expect(stored.filter((p) => /^\/+(admin|\.auth|cdn-cgi)/.test(folded(p)))).toEqual([]);
  });

  describe("offline", () => {
    beforeAll(() => {
      server.offline = true;
    });
    afterAll(() => {
      server.offline = false;
    });

    it("fails a request for a file never fetched through the worker", async () => {
      expect((await storedPaths())[cacheName]).not.toContain("/never-fetched.json");
      const result = await page.evaluate(() =>
        fetch("/never-fetched.json").then(
          (r) => `status ${r.status}`,
          (e) => `error ${e.name}`,
        ),
      );
      expect(result).toBe("error TypeError");
      const head = await page.evaluate(() =>
        fetch("/", { method: "HEAD" }).then(
          (r) => `status ${r.status}`,
          (e) => `error ${e.name}`,
        ),
      );
      expect(head).toBe("error TypeError");
    });

    it("reloads the main page and opens an archive from the disk", async () => {
      await page.reload({ waitUntil: "load" });
      expect(await page.locator("#drop").isVisible()).toBe(true);
      const dir = mkdtempSync(join(tmpdir(), "veskar-offline-"));
      const zip = join(dir, "trip.zip");
      execFileSync("python3", [
        "-c",
        `
import zipfile, sys
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("trip/notes.txt", "day one")
    z.writestr("trip/receipt.pdf.exe", "MZ")
`,
        zip,
      ]);
      await page.setInputFiles("#file", zip);
      await page.waitForSelector("#result:not([hidden]) #security .badge.danger");
      expect(await page.textContent("#list")).toContain("notes.txt");
    });

    it("answers a page address never visited, and a share link, with the stored main page", async () => {
      const report: ShareReport = {
        v: 1,
        name: "offline.zip",
        type: "zip",
        files: 2,
        size: 20,
        level: "caution",
        blocked: 0,
        cats: { executable: 1 },
        findings: [["EXECUTABLE", 1, "warn"]],
      };
      const shared = await context.newPage();
      await shared.goto(`${server.url}/?lang=ko#r=${encodeReport(report)}`);
      await shared.waitForSelector("#report:not([hidden]) .verdict");
      expect(await shared.textContent("#report-card .archive-name")).toBe("offline.zip");
      expect(await shared.evaluate(() => document.documentElement.lang)).toBe("ko");
      await shared.close();
    });
  });
});
