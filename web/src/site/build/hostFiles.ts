// The five files at the site root that static hosts and crawlers read: _headers, _redirects,
// staticwebapp.config.json, robots.txt, sitemap.xml. All built from the publication settings.
import { landingPaths } from "./topics";

/** The settings these files are made from (a subset of site.settings.json). */
export interface HostSettings {
  /** Public https origin of the site, no trailing "/". */
  readonly siteOrigin: string;
  /** The ad network's loader host (the sponsored slots load their script from it). */
  readonly adLoaderHost: string;
  /** The ad network's other hosts and domains. */
  readonly adNetwork: {
    readonly conversionHost: string;
    readonly contentHost: string;
    readonly frameHost: string;
    readonly syndicationDomain: string;
    readonly adServingDomain: string;
    readonly mainDomain: string;
  };
  /** https address of the code host's REST interface; the dashboard reads release statistics from it. */
  readonly codeHostApiBase: string;
}

type Directives = ReadonlyArray<readonly [string, ReadonlyArray<string>]>;
type Headers = ReadonlyArray<readonly [string, string]>;

const joinPolicy = (directives: Directives): string =>
  directives.map(([name, sources]) => [name, ...sources].join(" ")).join("; ");

/** The content-security policy of every page of the site. */
export function sitePolicy(s: HostSettings): string {
  const ad = s.adNetwork;
  const loader = `https://${s.adLoaderHost}`;
  return joinPolicy([
    ["default-src", ["'self'"]],
    [
      "script-src",
      ["'self'", "'wasm-unsafe-eval'", loader, `https://${ad.conversionHost}`, `https://${ad.contentHost}`],
    ],
    ["worker-src", ["'self'", "blob:"]],
    ["style-src", ["'self'", "'unsafe-inline'"]],
    [
      "img-src",
      [
        "'self'",
        "blob:",
        "data:",
        `https://*.${ad.syndicationDomain}`,
        `https://*.${ad.adServingDomain}`,
        `https://*.${ad.mainDomain}`,
      ],
    ],
    ["connect-src", ["'self'", loader, `https://*.${ad.syndicationDomain}`, `https://*.${ad.adServingDomain}`]],
    ["frame-src", [`https://${ad.frameHost}`, `https://${ad.contentHost}`]],
    ["object-src", ["'none'"]],
    ["base-uri", ["'self'"]],
    ["form-action", ["'none'"]],
    ["frame-ancestors", ["'none'"]],
  ]);
}

/** The content-security policy of everything under /admin/: nothing of the ad network. */
export function dashboardPolicy(s: HostSettings): string {
  return joinPolicy([
    ["default-src", ["'self'"]],
    ["script-src", ["'self'"]],
    ["style-src", ["'self'", "'unsafe-inline'"]],
    ["img-src", ["'self'", "data:"]],
    ["connect-src", ["'self'", new URL(s.codeHostApiBase).origin]],
    ["object-src", ["'none'"]],
    ["base-uri", ["'self'"]],
    ["form-action", ["'none'"]],
    ["frame-ancestors", ["'none'"]],
  ]);
}

export function globalHeaders(s: HostSettings): Headers {
  return [
    ["Content-Security-Policy", sitePolicy(s)],
    ["X-Content-Type-Options", "nosniff"],
    ["Referrer-Policy", "no-referrer"],
    ["Permissions-Policy", "camera=(), microphone=(), geolocation=()"],
    ["Cross-Origin-Opener-Policy", "same-origin"],
  ];
}

export function dashboardHeaders(s: HostSettings): Headers {
  return [
    ["Content-Security-Policy", dashboardPolicy(s)],
    ["X-Robots-Tag", "noindex, nofollow"],
    ["Cache-Control", "no-store"],
  ];
}

const revalidate: Headers = [["Cache-Control", "public, max-age=0, must-revalidate"]];

/**
 * Per-path header rules. A response matching several rules gets every matching header, and two
 * policies would both be enforced; "! Content-Security-Policy" detaches the global one under /admin/
 * so that only the dashboard policy (the one admitting the code host's API) is in force there.
 */
export function headersFile(s: HostSettings): string {
  const rules: Array<[string, string[]]> = [
    ["/*", globalHeaders(s).map(([k, v]) => `${k}: ${v}`)],
    ["/admin/*", ["! Content-Security-Policy", ...dashboardHeaders(s).map(([k, v]) => `${k}: ${v}`)]],
    ...["/app.js", "/admin/admin.js", "/clients/clients.js"].map((path): [string, string[]] => [
      path,
      revalidate.map(([k, v]) => `${k}: ${v}`),
    ]),
  ];
  return rules.map(([pattern, lines]) => [pattern, ...lines.map((l) => `  ${l}`)].join("\n")).join("\n\n") + "\n";
}

/** "/admin" goes to "/admin/", where the dashboard's rules apply. */
export function redirectsFile(): string {
  return "/admin /admin/ 301\n";
}

/**
 * The JSON host's configuration. A route's headers replace global headers of the same name, so
 * under /admin/ the dashboard policy is the only one sent.
 */
export function staticWebAppConfig(s: HostSettings): string {
  const config = {
    routes: [
      { route: "/admin", allowedRoles: ["admin"], redirect: "/admin/", statusCode: 301 },
      { route: "/admin/*", allowedRoles: ["admin"], headers: Object.fromEntries(dashboardHeaders(s)) },
    ],
    responseOverrides: {
      "401": { statusCode: 302, redirect: "/.auth/login/github?post_login_redirect_uri=/admin/" },
    },
    globalHeaders: Object.fromEntries(globalHeaders(s)),
    mimeTypes: { ".wasm": "application/wasm", ".mjs": "text/javascript" },
  };
  return JSON.stringify(config, null, 2) + "\n";
}

export function robotsFile(s: HostSettings): string {
  return `User-agent: *\nDisallow: /admin/\nSitemap: ${s.siteOrigin}/sitemap.xml\n`;
}

/** Paths the sitemap lists: the home page, then each topic's Korean and English page. */
export function sitemapPaths(): string[] {
  return ["/", ...landingPaths()];
}

const escapeXml = (text: string): string =>
  text.replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&apos;" })[c]!);

export function sitemapFile(s: HostSettings): string {
  const urls = sitemapPaths().map((path) => `  <url><loc>${escapeXml(s.siteOrigin + path)}</loc></url>`);
  return [
    '<?xml version="1.0" encoding="UTF-8"?>',
    '<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">',
    ...urls,
    "</urlset>",
    "",
  ].join("\n");
}

/** File name → content of the five host files. */
export function hostFiles(s: HostSettings): Map<string, string> {
  return new Map([
    ["_headers", headersFile(s)],
    ["_redirects", redirectsFile()],
    ["staticwebapp.config.json", staticWebAppConfig(s)],
    ["robots.txt", robotsFile(s)],
    ["sitemap.xml", sitemapFile(s)],
  ]);
}
