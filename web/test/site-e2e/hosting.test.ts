// The host files under the hosts' own local servers: headers, the dashboard's policy, redirects,
// content types, and the role gate of the JSON host. Each emulator starts once for this file.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { createServer } from "node:https";
import type { AddressInfo } from "node:net";
import { dashboardPolicy, sitePolicy } from "../../src/site/build/hostFiles";
import settings from "../../site.settings.json";
import { launchSiteBrowser } from "./browser";
import { startPagesDev, startSwa, type Emulator } from "./emulators";
import { copySite } from "./site";
import { buildTestAdmin } from "../e2e/adminSite";
import { copyFileSync } from "node:fs";
import { join } from "node:path";
import { makeCertificate } from "./tls";

const tls = makeCertificate();
const api = createServer({ key: tls.key, cert: tls.cert }, (req, res) => {
  // Stand-in for the code host's API: any address answers a small JSON body to any origin.
  res.writeHead(200, { "Content-Type": "application/json", "Access-Control-Allow-Origin": "*" });
  res.end(JSON.stringify({ path: req.url }));
});
// Another loopback https origin that no policy names.
const stranger = createServer({ key: tls.key, cert: tls.cert }, (_req, res) => {
  res.writeHead(200, { "Content-Type": "application/json", "Access-Control-Allow-Origin": "*" });
  res.end("{}");
});

let apiUrl: string;
let strangerUrl: string;
let testSettings: typeof settings;
let pagesDev: Emulator;
let swa: Emulator;
let browser: Browser;

const listen = (server: ReturnType<typeof createServer>) =>
  new Promise<number>((resolve) =>
    server.listen(0, "127.0.0.1", () => resolve((server.address() as AddressInfo).port)),
  );

beforeAll(async () => {
  const apiPort = await listen(api);
  apiUrl = `https://127.0.0.1:${apiPort}`;
  strangerUrl = `https://127.0.0.1:${await listen(stranger)}`;
  // The dashboard's API host is a setting; for the test it is the loopback stand-in.
  testSettings = { ...settings, codeHostApiBase: apiUrl };
  const site = copySite(testSettings);
  // The dashboard script reads the code host named by the same test settings.
  copyFileSync(await buildTestAdmin({ codeHostApiBase: apiUrl }), join(site, "admin", "admin.js"));
  [pagesDev, swa, browser] = await Promise.all([startPagesDev(site), startSwa(site), launchSiteBrowser(tls.spki)]);
});

afterAll(async () => {
  pagesDev?.stop();
  swa?.stop();
  await browser?.close();
  api.close();
  stranger.close();
});

const globalNames = [
  "content-security-policy",
  "x-content-type-options",
  "referrer-policy",
  "permissions-policy",
  "cross-origin-opener-policy",
];

async function head(url: string, cookie?: string): Promise<Response> {
  const ask = () => fetch(url, { redirect: "manual", headers: cookie ? { cookie } : {} });
  // A kept-alive connection the emulator closes just as the next request goes out fails with
  // "other side closed" before any answer: asked again once on a fresh connection, as browsers do.
  return ask().catch((error: Error) => {
    if ((error.cause as { code?: string } | undefined)?.code !== "UND_ERR_SOCKET") throw error;
    return ask();
  });
}

// A signed-in visitor of the JSON host's emulator. Its own sign-in page stores exactly this cookie
// (the principal as base64 JSON), but it needs jQuery from an outside address, which is not
// reachable here, so the test writes the cookie as that page would.
async function swaSignIn(roles: string[]): Promise<string> {
  const principal = {
    identityProvider: "github",
    userId: "0123456789abcdef0123456789abcdef",
    userDetails: "operator",
    userRoles: [...roles, "anonymous", "authenticated"],
    claims: [],
  };
  return `StaticWebAppsAuthCookie=${Buffer.from(JSON.stringify(principal)).toString("base64")}`;
}

/** Opens /admin/ in Chromium and reports what its policy lets the page fetch. */
async function dashboardFetches(host: Emulator, cookie?: string) {
  const context = await browser.newContext();
  if (cookie) {
    const at = cookie.indexOf("=");
    await context.addCookies([{ name: cookie.slice(0, at), value: cookie.slice(at + 1), url: host.url }]);
  }
  const page: Page = await context.newPage();
  await page.addInitScript(() => {
    const seen: string[] = [];
    (window as unknown as { __violations: string[] }).__violations = seen;
    document.addEventListener("securitypolicyviolation", (e) => seen.push(`${e.effectiveDirective} ${e.blockedURI}`));
  });
  const response = await page.goto(`${host.url}/admin/`);
  // The dashboard's own refresh (code host, data files, probes) finishes inside the policy too.
  await page.waitForFunction(() => document.getElementById("updated")?.textContent?.startsWith("마지막 갱신"));
  const siteCard = await page.locator("#kpis .kpi").nth(4).locator(".sub").textContent();
  const result = await page.evaluate(
    async ([apiAddress, strangerAddress]) => {
      const attempt = (u: string) =>
        fetch(u).then(
          (r) => r.json().then((j) => `ok ${JSON.stringify(j)}`),
          (e) => `error ${e.name}`,
        );
      return { api: await attempt(`${apiAddress}/repos/releases`), stranger: await attempt(`${strangerAddress}/x`) };
    },
    [apiUrl, strangerUrl],
  );
  const violations = await page.evaluate(() => (window as unknown as { __violations: string[] }).__violations);
  await context.close();
  return { status: response?.status(), ...result, violations, siteCard };
}

/** What the dashboard asks for first, and only it: the proxy's identity, the build data, the releases. */
const dashboardAddress = (url: string) =>
  /^\/(cdn-cgi\/access\/get-identity|site\.json)$/.test(new URL(url).pathname) || url.startsWith(apiUrl);

/**
 * Opens `path` in a fresh context without signing in, follows what the host and the page do, and
 * reports the dashboard's requests: each one is logged with the address of the document asking,
 * at the moment it asks, into session storage, which outlives the page's own navigations.
 */
async function anonymousVisit(host: Emulator, path: string) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.addInitScript(() => {
    const send = window.fetch.bind(window);
    window.fetch = (input, init) => {
      const url = input instanceof Request ? input.url : String(input);
      const log = JSON.parse(sessionStorage.getItem("asked") ?? "[]") as string[][];
      sessionStorage.setItem("asked", JSON.stringify([...log, [location.pathname, new URL(url, location.href).href]]));
      return send(input, init);
    };
  });
  // Without an access rule in front, the page either goes to /admin/ or, run where it is, asks.
  const settled = Promise.race([
    page.waitForURL((u) => u.pathname === "/admin/"),
    page.waitForRequest((request) => dashboardAddress(request.url())),
  ]);
  settled.catch(() => undefined);
  // A host may offer the page as a download (no type it can show): then nothing runs at all.
  const loaded = await page.goto(host.url + path, { waitUntil: "load" }).then(
    () => true,
    (error: Error) => {
      if (!/Download is starting/.test(error.message)) throw error;
      return false;
    },
  );
  if (loaded && host === pagesDev) await settled;
  const log = loaded
    ? await page.evaluate(() => JSON.parse(sessionStorage.getItem("asked") ?? "[]") as string[][])
    : [];
  const asked = log.filter(([, url]) => dashboardAddress(url));
  const seen = {
    path: loaded ? new URL(page.url()).pathname : null,
    asked: asked.map(([at, url]) => `${at} ${url}`),
    elsewhere: asked.filter(([at]) => at !== "/admin/").map(([at, url]) => `${at} ${url}`),
  };
  await context.close();
  return seen;
}

describe.each(["pages-dev", "swa"])("%s", (which) => {
  const host = () => (which === "pages-dev" ? pagesDev : swa);
  const adminCookie = () => (which === "swa" ? swaSignIn(["admin"]) : Promise.resolve(undefined));

  it.each([
    "/",
    "/app.js",
    "/libarchive.wasm",
    "/sw.js",
    "/open-7z/",
    "/open-7z/en/",
    "/clients/",
    "/clients/clients.js",
    "/sitemap.xml",
    "/robots.txt",
    "/manifest.webmanifest",
  ])("%s carries the five global headers and the site policy alone", async (path) => {
    const res = await head(host().url + path);
    expect(res.status).toBe(200);
    for (const name of globalNames) expect(res.headers.get(name), name).not.toBeNull();
    expect(res.headers.get("content-security-policy")).toBe(sitePolicy(testSettings));
    expect(res.headers.get("x-content-type-options")).toBe("nosniff");
    expect(res.headers.get("referrer-policy")).toBe("no-referrer");
    expect(res.headers.get("x-robots-tag")).toBeNull();
  });

  it("serves /libarchive.wasm as application/wasm", async () => {
    const res = await head(host().url + "/libarchive.wasm");
    expect(res.headers.get("content-type")).toBe("application/wasm");
  });

  it("sends /admin to /admin/ with a 301", async () => {
    const res = await head(host().url + "/admin", await adminCookie());
    expect(res.status).toBe(301);
    expect(new URL(res.headers.get("location")!, host().url).pathname).toBe("/admin/");
  });

  it("puts only the dashboard policy in force under /admin/, with the other global headers", async () => {
    const cookie = await adminCookie();
    for (const path of ["/admin/", "/admin/admin.js"]) {
      const res = await head(host().url + path, cookie);
      expect(res.status, path).toBe(200);
      expect(res.headers.get("content-security-policy"), path).toBe(dashboardPolicy(testSettings));
      expect(res.headers.get("x-robots-tag")).toBe("noindex, nofollow");
      // On the per-path host admin.js also meets its revalidation rule; "no-store" is among the values.
      expect(res.headers.get("cache-control")?.split(", ")).toContain("no-store");
      for (const name of globalNames) expect(res.headers.get(name), name).not.toBeNull();
    }
  });

  it("lets the dashboard page read the code host's API and nothing else outside", async () => {
    const seen = await dashboardFetches(host(), await adminCookie());
    expect(seen.status).toBe(200);
    expect(seen.api).toBe(`ok {"path":"/repos/releases"}`);
    expect(seen.stranger).toBe("error TypeError");
    expect(seen.violations).toEqual([`connect-src ${strangerUrl}/x`]);
    expect(seen.siteCard).toBe("보안 헤더 5/5");
  });
});

describe.each(["pages-dev", "swa"])("%s, for paths outside the site's files", (which) => {
  const host = () => (which === "pages-dev" ? pagesDev : swa);

  it.each(["/download/moorlane.mcpb", "/no/such/page", "/nosuch.js", "/admin/no-such.js"])(
    "answers %s with 404 and never the main page",
    async (path) => {
      const res = await fetch(host().url + path, {
        redirect: "manual",
        headers: { cookie: await swaSignIn(["admin"]) },
      });
      expect(res.status).toBe(404);
      expect(await res.text()).not.toContain('<script type="module" src="app.js">');
    },
  );

  // Other spellings of the dashboard's address: both hosts find its page under them, outside the
  // rules they match against the path as sent.
  it.each([
    "/admin/index.html",
    "/%2fadmin/",
    "/x/..%2fadmin/",
    "/x%2f..%2fadmin/",
    "//admin/",
    "/%2e%2e/admin/",
    "/.%2fadmin/",
    "/%61dmin/",
    "/admin%2f",
  ])("never runs the dashboard for an anonymous visitor at %s", async (path) => {
    const seen = await anonymousVisit(host(), path);
    // The dashboard's first requests (identity, build data, releases) are asked only at its own address.
    expect(seen.elsewhere).toEqual([]);
    if (which === "pages-dev") {
      // No access rule in front here: the page goes to /admin/, where the proxy's rule would apply.
      expect(seen.path).toBe("/admin/");
    } else {
      // The role gate refuses the script (or the page itself): the dashboard asks for nothing.
      expect(seen.asked).toEqual([]);
    }
  });

  it.each([375, 1280])("lays the dashboard out at %i px without a horizontal scroll", async (width) => {
    const context = await browser.newContext({ viewport: { width, height: 900 } });
    const cookie = await swaSignIn(["admin"]);
    const at = cookie.indexOf("=");
    await context.addCookies([{ name: cookie.slice(0, at), value: cookie.slice(at + 1), url: host().url }]);
    const page = await context.newPage();
    await page.goto(`${host().url}/admin/`);
    await page.waitForFunction(() => document.getElementById("updated")?.textContent?.startsWith("마지막 갱신"));
    const layout = await page.evaluate(() => ({
      page: document.documentElement.scrollWidth,
      screen: document.documentElement.clientWidth,
      // Anything (a card, a table cell) whose right edge lies beyond its card's.
      outside: [...document.querySelectorAll(".card, .kpi")].flatMap((card) => {
        const edge = card.getBoundingClientRect().right;
        const beyond = [...card.querySelectorAll("*")].filter((e) => {
          const scroller = e.closest(".card > div");
          const limit = scroller ? scroller.getBoundingClientRect().right : edge;
          return e.getBoundingClientRect().right > limit + 0.5 && !scroller?.contains(e);
        });
        return [...(edge > document.documentElement.clientWidth + 0.5 ? [card] : []), ...beyond].map(
          (e) => `${e.tagName}.${e.className}`,
        );
      }),
    }));
    await context.close();
    expect(layout.page).toBeLessThanOrEqual(layout.screen);
    expect(layout.outside).toEqual([]);
  });
});

describe("the JSON host's role gate", () => {
  it.each(["/admin", "/admin/", "/admin/index.html"])("sends an anonymous %s to the sign-in path", async (path) => {
    const res = await head(swa.url + path);
    expect(res.status).toBe(302);
    expect(res.headers.get("location")).toBe("/.auth/login/github?post_login_redirect_uri=/admin/");
  });

  it("refuses a signed-in user without the role admin", async () => {
    const res = await head(swa.url + "/admin/", await swaSignIn(["reader"]));
    // The cloud host answers 403 here; its emulator treats the visitor as not signed in (302).
    expect([302, 403]).toContain(res.status);
    expect(res.headers.get("content-security-policy")).not.toBe(dashboardPolicy(testSettings));
  });
});

describe("the per-path host", () => {
  it.each(["/app.js", "/clients/clients.js"])("has %s revalidated before every use", async (path) => {
    const res = await head(pagesDev.url + path);
    expect(res.headers.get("cache-control")).toBe("public, max-age=0, must-revalidate");
  });
});
