// The built site as a crawler and a visitor without scripts see it: every link resolves, the
// sitemap is well-formed XML with its fifteen addresses, and the landing pages need no script.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, BrowserContext } from "playwright-core";
import { check, LinkState } from "linkinator";
import { sitemapPaths } from "../../src/site/build/hostFiles";
import { landingPaths } from "../../src/site/build/topics";
import settings from "../../site.settings.json";
import { launchSiteBrowser } from "./browser";
import { copySite } from "./site";
import { serveSite, type SiteServer } from "./siteServer";
import { makeCertificate } from "./tls";

let server: SiteServer;
let browser: Browser;
const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

beforeAll(async () => {
  server = await serveSite(copySite());
  browser = await launchSiteBrowser(makeCertificate().spki);
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
});

describe("links", () => {
  it("all resolve, from every page the sitemap lists and the guide page", async () => {
    // Absolute addresses on the site origin are checked against this copy of the site.
    const origin = new RegExp(`^${escapeRegExp(settings.siteOrigin)}`);
    // Outside addresses the site only points at: the licence page and the bundle the host provides.
    const outside = new Set([settings.licenseUrl.replace(origin, server.url)]);
    const result = await check({
      path: [...sitemapPaths(), "/clients/"].map((p) => server.url + p),
      recurse: true,
      concurrency: 8,
      urlRewriteExpressions: [{ pattern: origin, replacement: server.url }],
      linksToSkip: async (link) => outside.has(link) || new URL(link).pathname.startsWith("/download/"),
    });
    const broken = result.links
      .filter((l) => l.state === LinkState.BROKEN)
      .map((l) => `${l.status} ${l.url} (from ${l.parent})`);
    expect(broken).toEqual([]);
    const checked = new Set(result.links.filter((l) => l.state === LinkState.OK).map((l) => new URL(l.url).pathname));
    for (const path of [...landingPaths(), "/clients/clients.js", "/manifest.webmanifest", "/favicon.svg", "/app.js"]) {
      expect(checked, path).toContain(path);
    }
  });
});

describe("sitemap.xml", () => {
  it("is well-formed and lists the home page and the fourteen landing pages on the site origin", async () => {
    const page = await browser.newPage();
    await page.goto(server.url + "/robots.txt");
    const parsed = await page.evaluate(async () => {
      const text = await (await fetch("/sitemap.xml")).text();
      const doc = new DOMParser().parseFromString(text, "application/xml");
      const ns = "http://www.sitemaps.org/schemas/sitemap/0.9";
      return {
        error: doc.getElementsByTagName("parsererror").length,
        root: [doc.documentElement.namespaceURI, doc.documentElement.localName],
        urls: [...doc.getElementsByTagNameNS(ns, "url")].map((u) =>
          [...u.children].map((c) => `${c.localName}=${c.textContent}`),
        ),
      };
    });
    await page.close();
    expect(parsed.error).toBe(0);
    expect(parsed.root).toEqual(["http://www.sitemaps.org/schemas/sitemap/0.9", "urlset"]);
    expect(parsed.urls).toEqual(["/", ...landingPaths()].map((p) => [`loc=${settings.siteOrigin}${p}`]));
    expect(parsed.urls).toHaveLength(15);
  });
});

describe("landing pages without scripts", () => {
  let context: BrowserContext;
  beforeAll(async () => {
    context = await browser.newContext({ javaScriptEnabled: false });
  });
  afterAll(() => context?.close());

  it.each(landingPaths())("%s renders styled, with its questions opening", async (path) => {
    const page = await context.newPage();
    await page.goto(server.url + path);
    expect(await page.locator("h1").isVisible()).toBe(true);
    expect(await page.locator(".points li").count()).toBe(4);
    // The inline style applies: the call to action is a block on the brand gradient.
    const cta = await page
      .locator("a.cta")
      .evaluate((a) => [getComputedStyle(a).display, getComputedStyle(a).backgroundImage]);
    expect(cta[0]).toBe("block");
    expect(cta[1]).toMatch(/^linear-gradient/);
    // The answers open natively.
    const first = page.locator(".faq details").first();
    expect(await first.locator("p").isVisible()).toBe(false);
    await first.locator("summary").click();
    expect(await first.locator("p").isVisible()).toBe(true);
    await page.close();
  });
});
