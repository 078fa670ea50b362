// The five host files, built from settings: exact formats, and the rules the hosts rely on.
import { describe, expect, it } from "vitest";
import {
  dashboardPolicy,
  headersFile,
  hostFiles,
  robotsFile,
  sitePolicy,
  sitemapFile,
  staticWebAppConfig,
} from "../../src/site/build/hostFiles";
import settings from "../../site.settings.json";

const other = {
  ...settings,
  siteOrigin: "https://other.example.test",
  codeHostApiBase: "https://api.forge.test/v3",
  adLoaderHost: "loader.net.test",
  adNetwork: { ...settings.adNetwork, frameHost: "frames.net.test" },
};

describe("policies", () => {
  it("lists the site policy's directives in order, with the ad network's hosts where they belong", () => {
    const directives = sitePolicy(other)
      .split("; ")
      .map((d) => d.split(" "));
    expect(directives.map((d) => d[0])).toEqual([
      "default-src",
      "script-src",
      "worker-src",
      "style-src",
      "img-src",
      "connect-src",
      "frame-src",
      "object-src",
      "base-uri",
      "form-action",
      "frame-ancestors",
    ]);
    const get = (name: string) => directives.find((d) => d[0] === name)!.slice(1);
    const ad = other.adNetwork;
    expect(get("script-src")).toEqual([
      "'self'",
      "'wasm-unsafe-eval'",
      "https://loader.net.test",
      `https://${ad.conversionHost}`,
      `https://${ad.contentHost}`,
    ]);
    expect(get("connect-src")).toEqual([
      "'self'",
      "https://loader.net.test",
      `https://*.${ad.syndicationDomain}`,
      `https://*.${ad.adServingDomain}`,
    ]);
    expect(get("frame-src")).toEqual(["https://frames.net.test", `https://${ad.contentHost}`]);
    expect(sitePolicy(other)).not.toMatch(/;\s*$/);
  });

  it("admits the code host's API in the dashboard policy and nothing of the ad network", () => {
    const policy = dashboardPolicy(other);
    expect(policy).toBe(
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; " +
        "connect-src 'self' https://api.forge.test; object-src 'none'; base-uri 'self'; form-action 'none'; frame-ancestors 'none'",
    );
    for (const host of [other.adLoaderHost, ...Object.values(other.adNetwork)]) expect(policy).not.toContain(host);
  });
});

describe("_headers", () => {
  const text = headersFile(other);
  const rules = text
    .trimEnd()
    .split("\n\n")
    .map((rule) => rule.split("\n"));

  it("holds five rules, headers indented by two spaces, ending with a line feed", () => {
    expect(rules.map((r) => r[0])).toEqual(["/*", "/admin/*", "/app.js", "/admin/admin.js", "/clients/clients.js"]);
    for (const rule of rules) for (const line of rule.slice(1)) expect(line).toMatch(/^ {2}(! )?[A-Za-z-]+(: \S.*)?$/);
    expect(text.endsWith("\n")).toBe(true);
    expect(text.endsWith("\n\n")).toBe(false);
  });

  it("detaches the global policy under /admin/ before setting the dashboard's", () => {
    expect(rules[1]).toEqual([
      "/admin/*",
      "  ! Content-Security-Policy",
      `  Content-Security-Policy: ${dashboardPolicy(other)}`,
      "  X-Robots-Tag: noindex, nofollow",
      "  Cache-Control: no-store",
    ]);
    expect(rules[0].slice(1).map((l) => l.split(":")[0].trim())).toEqual([
      "Content-Security-Policy",
      "X-Content-Type-Options",
      "Referrer-Policy",
      "Permissions-Policy",
      "Cross-Origin-Opener-Policy",
    ]);
  });
});

describe("staticwebapp.config.json", () => {
  const config = JSON.parse(staticWebAppConfig(other));

  it("has its keys in order, two-space JSON, the role-gated routes and the sign-in override", () => {
    expect(staticWebAppConfig(other)).toBe(JSON.stringify(config, null, 2) + "\n");
    expect(Object.keys(config)).toEqual(["routes", "responseOverrides", "globalHeaders", "mimeTypes"]);
    expect(config.routes[0]).toEqual({
      route: "/admin",
      allowedRoles: ["admin"],
      redirect: "/admin/",
      statusCode: 301,
    });
    expect(config.routes[1].route).toBe("/admin/*");
    expect(Object.keys(config.routes[1])).toEqual(["route", "allowedRoles", "headers"]);
    expect(config.routes[1].headers["Content-Security-Policy"]).toBe(dashboardPolicy(other));
    expect(config.routes).toHaveLength(2);
    expect(config.responseOverrides).toEqual({
      "401": { statusCode: 302, redirect: "/.auth/login/github?post_login_redirect_uri=/admin/" },
    });
    expect(config.globalHeaders["Content-Security-Policy"]).toBe(sitePolicy(other));
    expect(config.mimeTypes).toEqual({ ".wasm": "application/wasm", ".mjs": "text/javascript" });
  });
});

describe("robots.txt and sitemap.xml", () => {
  it("robots names the sitemap on the site origin and keeps crawlers out of /admin/ only", () => {
    expect(robotsFile(other)).toBe(
      "User-agent: *\nDisallow: /admin/\nSitemap: https://other.example.test/sitemap.xml\n",
    );
  });

  it("sitemap lists fifteen addresses, home first, each topic Korean then English", () => {
    const lines = sitemapFile(other).split("\n");
    expect(lines.slice(0, 2)).toEqual([
      '<?xml version="1.0" encoding="UTF-8"?>',
      '<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">',
    ]);
    const locs = lines.filter((l) => l.startsWith("  <url>")).map((l) => /<loc>(.*)<\/loc>/.exec(l)![1]);
    const paths = locs.map((l) => l.replace("https://other.example.test", ""));
    expect(paths).toEqual([
      "/",
      "/open-rar/",
      "/open-rar/en/",
      "/open-7z/",
      "/open-7z/en/",
      "/fix-korean-zip/",
      "/fix-korean-zip/en/",
      "/is-this-zip-safe/",
      "/is-this-zip-safe/en/",
      "/extract-zip/",
      "/extract-zip/en/",
      "/open-tar-gz/",
      "/open-tar-gz/en/",
      "/remove-photo-location/",
      "/remove-photo-location/en/",
    ]);
    expect(lines.at(-2)).toBe("</urlset>");
    expect(lines.at(-1)).toBe("");
  });

  it("makes all five files", () => {
    expect([...hostFiles(other).keys()]).toEqual([
      "_headers",
      "_redirects",
      "staticwebapp.config.json",
      "robots.txt",
      "sitemap.xml",
    ]);
    expect(hostFiles(other).get("_redirects")).toBe("/admin /admin/ 301\n");
  });
});
