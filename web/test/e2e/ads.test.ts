// The sponsored slots in Chromium: a test build whose ad-network loader host is a loopback https
// stand-in (certificate made at test time), and each case's ads.json answered by the page's server.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:https";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { encodeReport } from "../../src/share/report";
import { launchBrowser, serveDir } from "./browser";

const web = join(__dirname, "../..");
const client = "ca-pub-1234567890123456";

let work: string;
let browser: Browser;
let site: { url: string; close: () => Promise<void> };
let loader: Server;
let loaderHost: string;
/** Every request the loader stand-in received: path and query. */
const loaderRequests: string[] = [];

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), "veskar-ads-"));
  execFileSync(
    "openssl",
    [
      "req",
      "-x509",
      "-newkey",
      "rsa:2048",
      "-nodes",
      "-days",
      "1",
      "-subj",
      "/CN=127.0.0.1",
      "-addext",
      "subjectAltName=IP:127.0.0.1",
      "-keyout",
      join(work, "key.pem"),
      "-out",
      join(work, "cert.pem"),
    ],
    { stdio: "ignore" },
  );
  loader = createServer(
    { key: readFileSync(join(work, "key.pem")), cert: readFileSync(join(work, "cert.pem")) },
    (req, res) => {
      loaderRequests.push(req.url ?? "");
      // The page asks for the loader in CORS mode (crossorigin "anonymous").
      res.writeHead(200, { "Content-Type": "text/javascript", "Access-Control-Allow-Origin": "*" });
      res.end("window.__loaderRuns = (window.__loaderRuns || 0) + 1;\n");
    },
  );
  await new Promise<void>((resolve) => loader.listen(0, "127.0.0.1", resolve));
  loaderHost = `127.0.0.1:${(loader.address() as AddressInfo).port}`;
  writeFileSync(join(work, "settings.json"), JSON.stringify({ adLoaderHost: loaderHost }));
  execFileSync("node", ["scripts/build.mjs"], {
    cwd: web,
    env: { ...process.env, VESKAR_DIST: join(work, "dist"), VESKAR_SETTINGS_OVERLAY: join(work, "settings.json") },
    stdio: "ignore",
  });
  site = await serveDir(join(work, "dist"));
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await site?.close();
  await new Promise((resolve) => (loader ? loader.close(resolve) : resolve(undefined)));
  if (work) rmSync(work, { recursive: true, force: true });
});

// Counts, per slot, each render (every render first empties its slot) and each network unit put in.
const watchSlots = () => {
  const seen: Record<string, number> = { "ad-landing": 0, "ad-result": 0, units: 0 };
  (window as unknown as { __slots: typeof seen }).__slots = seen;
  const replaceChildren = Element.prototype.replaceChildren;
  Element.prototype.replaceChildren = function (this: Element, ...nodes: (Node | string)[]) {
    if (this.id in seen) seen[this.id]++;
    return replaceChildren.apply(this, nodes);
  };
  new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes)
        if (node instanceof Element && node.matches("ins.adsbygoogle")) seen.units++;
    }
  }).observe(document, { subtree: true, childList: true });
};

interface Opened {
  page: Page;
  /** Requests of the page to the loader host, as addresses. */
  loaderSeen: string[];
  adsJsonRequests: () => number;
}

async function openPage(adsJson: unknown, options: { random?: number } = {}): Promise<Opened> {
  const context = await browser.newContext({ ignoreHTTPSErrors: true });
  const page = await context.newPage();
  await page.addInitScript(watchSlots);
  if (options.random !== undefined) {
    await page.addInitScript((u) => {
      Math.random = () => u;
    }, options.random);
  }
  let adsJsonRequests = 0;
  await page.route("**/ads.json", (route) => {
    adsJsonRequests++;
    return route.fulfill({ contentType: "application/json", body: JSON.stringify(adsJson) });
  });
  const loaderSeen: string[] = [];
  page.on("request", (request) => {
    if (new URL(request.url()).host === loaderHost) loaderSeen.push(request.url());
  });
  await page.goto(site.url);
  return { page, loaderSeen, adsJsonRequests: () => adsJsonRequests };
}

const rendered = (page: Page, slot: "landing" | "result", count: number) =>
  page.waitForFunction(([s, n]) => (window as unknown as { __slots: Record<string, number> }).__slots[`ad-${s}`] >= n, [
    slot,
    count,
  ] as const);

async function openSample(page: Page): Promise<void> {
  await page.click("#sample");
  await page.waitForSelector("#result:not([hidden]) .badge");
}

const houseAd = (fields: Record<string, unknown>) => ({
  id: "h",
  enabled: true,
  title: "House",
  body: "",
  cta: "",
  href: "/",
  placements: ["landing", "result"],
  weight: 1,
  ...fields,
});

async function slotState(page: Page, id: string) {
  return page.$eval(`#${id}`, (slot) => ({
    hidden: (slot as HTMLElement).hidden,
    html: slot.innerHTML,
    label: slot.querySelector(".ad-label")?.textContent ?? null,
    title: slot.querySelector("a.house-ad strong")?.textContent ?? null,
    href: slot.querySelector("a.house-ad")?.getAttribute("href") ?? null,
  }));
}

describe("sponsored slots", () => {
  it("shows nothing and asks the ad network for nothing with the master switch off", async () => {
    const before = loaderRequests.length;
    const { page, loaderSeen } = await openPage({
      enabled: false,
      google: { enabled: true, client, slots: { result: "1234567", landing: "7654321" } },
      house: [houseAd({})],
    });
    await rendered(page, "landing", 1);
    await openSample(page);
    await rendered(page, "result", 1);
    for (const id of ["ad-landing", "ad-result"]) {
      expect(await slotState(page, id)).toMatchObject({ hidden: true, html: "" });
    }
    expect(await page.$$eval("script", (scripts) => scripts.filter((s) => s.src.includes("adsbygoogle")).length)).toBe(
      0,
    );
    expect(loaderSeen).toEqual([]);
    expect(loaderRequests.length).toBe(before);
    await page.context().close();
  });

  it("loads the network's loader once over five result views, with a new unit and request each time; the landing falls back to house ads", async () => {
    const before = loaderRequests.length;
    const { page, loaderSeen } = await openPage({
      enabled: true,
      google: { enabled: true, client, slots: { result: "1234567" } },
      house: [houseAd({ title: "Landing house ad", placements: ["landing"] })],
    });
    await rendered(page, "landing", 1);
    await openSample(page);
    for (let shown = 1; shown <= 5; shown++) {
      await rendered(page, "result", shown);
      if (shown < 5) {
        await page.evaluate(() => (location.hash = "#benchmark"));
        await page.waitForSelector("#bench:not([hidden])");
        await page.evaluate(() => (location.hash = ""));
        await page.waitForSelector("#result:not([hidden])");
      }
    }
    await page.waitForFunction(() => (window as unknown as { __loaderRuns?: number }).__loaderRuns === 1);
    const result = await page.evaluate(() => {
      const slot = document.getElementById("ad-result")!;
      const unit = slot.querySelector("ins")!;
      return {
        hidden: slot.hidden,
        children: [...slot.children].map((c) => `${c.tagName.toLowerCase()}.${c.className}`),
        label: slot.querySelector(".ad-label")?.textContent,
        attributes: Object.fromEntries([...unit.attributes].map((a) => [a.name, a.value])),
        display: getComputedStyle(unit).display,
        height: unit.getBoundingClientRect().height,
        units: (window as unknown as { __slots: { units: number } }).__slots.units,
        queue: (window as unknown as { adsbygoogle: unknown[] }).adsbygoogle,
        loaders: [...document.querySelectorAll("script")]
          .filter((s) => s.src.includes("adsbygoogle"))
          .map((s) => ({ src: s.src, async: s.async, crossOrigin: s.crossOrigin })),
      };
    });
    expect(result).toMatchObject({
      hidden: false,
      children: ["span.ad-label", "ins.adsbygoogle"],
      label: "Sponsored",
      display: "block",
      units: 5,
      queue: [{}, {}, {}, {}, {}],
      loaders: [
        {
          src: `https://${loaderHost}/pagead/js/adsbygoogle.js?client=${client}`,
          async: true,
          crossOrigin: "anonymous",
        },
      ],
    });
    expect(result.attributes).toMatchObject({
      class: "adsbygoogle",
      "data-ad-client": client,
      "data-ad-slot": "1234567",
      "data-ad-format": "auto",
      "data-full-width-responsive": "true",
    });
    expect(result.height).toBeGreaterThanOrEqual(90);
    expect(loaderSeen).toHaveLength(1);
    expect(loaderRequests.slice(before)).toEqual([`/pagead/js/adsbygoogle.js?client=${client}`]);

    await page.click("#reset");
    await rendered(page, "landing", 2);
    expect(await slotState(page, "ad-landing")).toMatchObject({
      hidden: false,
      label: "Sponsored",
      title: "Landing house ad",
    });
    expect(loaderSeen).toHaveLength(1);
    await page.context().close();
  });

  it.each<[number, string]>([
    [0.3, "three"],
    [0.2, "one"],
  ])("draws house ads by weight: weights 1 and 3 with u = %s pick %s", async (u, expected) => {
    const { page } = await openPage(
      {
        enabled: true,
        google: { enabled: false, client: "", slots: {} },
        house: [houseAd({ id: "1", title: "one", weight: 1 }), houseAd({ id: "3", title: "three", weight: 3 })],
      },
      { random: u },
    );
    await rendered(page, "landing", 1);
    expect((await slotState(page, "ad-landing")).title).toBe(expected);
    await page.context().close();
  });

  it("links a relative address on the page's own site and sets every text as text", async () => {
    const markup = '<img src=x onerror="window.__ran=1">';
    const { page } = await openPage({
      enabled: true,
      house: [
        houseAd({ id: "script", title: "never", href: "javascript:window.__ran=1", weight: 100 }),
        houseAd({ title: markup, body: `<b>${markup}</b>`, cta: "<i>go</i>", href: "pricing?plan=pro" }),
      ],
    });
    await rendered(page, "landing", 1);
    const shown = await page.evaluate(() => {
      const link = document.querySelector<HTMLAnchorElement>("#ad-landing a.house-ad")!;
      return {
        href: link.href,
        target: link.target,
        rel: link.rel,
        texts: [...link.children].map((c) => [c.tagName.toLowerCase(), c.className, c.textContent]),
        elements: link.querySelectorAll("*").length,
        ran: (window as unknown as { __ran?: number }).__ran,
      };
    });
    expect(shown).toEqual({
      href: `${site.url}pricing?plan=pro`,
      target: "_blank",
      rel: "sponsored noopener noreferrer",
      texts: [
        ["span", "ad-label", "Sponsored"],
        ["strong", "", markup],
        ["span", "house-ad-body", `<b>${markup}</b>`],
        ["span", "house-ad-cta", "<i>go</i>"],
      ],
      elements: 4,
      ran: undefined,
    });
    await page.context().close();
  });

  it("prefers a preview stored under mrl-ads-preview to ads.json after a reload", async () => {
    const { page, adsJsonRequests } = await openPage({ enabled: true, house: [houseAd({ title: "Published" })] });
    await rendered(page, "landing", 1);
    expect((await slotState(page, "ad-landing")).title).toBe("Published");
    expect(adsJsonRequests()).toBe(1);
    await page.evaluate(
      (preview) => localStorage.setItem("mrl-ads-preview", preview),
      JSON.stringify({ enabled: true, house: [houseAd({ title: "Previewed" })] }),
    );
    await page.reload();
    await rendered(page, "landing", 1);
    expect((await slotState(page, "ad-landing")).title).toBe("Previewed");
    expect(adsJsonRequests()).toBe(1);
    await page.context().close();
  });

  it("re-renders the label in a new language", async () => {
    const { page } = await openPage({ enabled: true, house: [houseAd({})] });
    await rendered(page, "landing", 1);
    expect((await slotState(page, "ad-landing")).label).toBe("Sponsored");
    await page.selectOption("#lang", "ko");
    await rendered(page, "landing", 2);
    expect((await slotState(page, "ad-landing")).label).toBe("광고");
    await page.context().close();
  });

  it("leaves both slots alone in the report and benchmark views", async () => {
    const { page } = await openPage({ enabled: true, house: [houseAd({ title: "Kept" })] });
    await rendered(page, "landing", 1);
    await openSample(page);
    await rendered(page, "result", 1);
    // Mark the shown ads: a re-render would replace them.
    await page.evaluate(() => {
      for (const a of document.querySelectorAll(".adslot a.house-ad")) (a as HTMLElement).dataset.mark = "first";
    });
    const report = encodeReport({
      v: 1,
      type: "zip",
      files: 1,
      size: 10,
      level: "safe",
      blocked: 0,
      cats: {},
      findings: [],
    });
    await page.evaluate((r) => (location.hash = `#r=${r}`), report);
    await page.waitForSelector("#report:not([hidden])");
    await page.evaluate(() => (location.hash = "#benchmark"));
    await page.waitForSelector("#bench:not([hidden])");
    const state = await page.evaluate(() => ({
      renders: { ...(window as unknown as { __slots: Record<string, number> }).__slots },
      marks: [...document.querySelectorAll<HTMLElement>(".adslot a.house-ad")].map((a) => [
        a.parentElement!.id,
        a.dataset.mark,
      ]),
      hidden: ["ad-landing", "ad-result"].map((id) => document.getElementById(id)!.hidden),
    }));
    expect(state.marks).toEqual([
      ["ad-result", "first"],
      ["ad-landing", "first"],
    ]);
    expect(state.hidden).toEqual([false, false]);
    expect(state.renders).toMatchObject({ "ad-landing": 1, "ad-result": 1 });
    await page.context().close();
  });
});
