// The dashboard's four sources: fetching them, and accepting a parsed body only when it holds the
// fields the dashboard reads. A body that parses but lacks them counts as failed, like a failed
// request, so one malformed file leaves the rest of the page intact.

export interface RegistryInfo {
  readonly version: string;
  readonly status: string;
  readonly identifier: string;
  readonly fetchedAt: string;
}

export interface SiteInfo {
  readonly version: string;
  readonly builtAt: string;
  readonly commit: string;
  readonly registry: RegistryInfo | null;
}

export interface ReleaseAsset {
  readonly name: string;
  readonly size: number;
  readonly download_count: number;
}

export interface CodeHostRelease {
  readonly tag_name: string;
  readonly prerelease: boolean;
  readonly published_at: string;
  readonly html_url: string;
  readonly assets: readonly ReleaseAsset[];
}

export interface BenchCaseRow {
  readonly title: string;
  readonly category: string;
  readonly detected: boolean;
  readonly contained: boolean;
}

export interface BenchSummary {
  readonly engine: string;
  readonly cases: readonly BenchCaseRow[];
}

export interface ProbeResult {
  readonly path: string;
  readonly ok: boolean;
  readonly status: number;
  readonly type: string;
  readonly size: number;
  readonly headers: Headers | null;
}

/** The fourteen probed paths, in the order they are shown. */
export const probePaths: readonly string[] = Object.freeze([
  "/",
  "/app.js",
  "/worker-bundle.js",
  "/libarchive.wasm",
  "/sample.zip",
  "/bench.json",
  "/site.json",
  "/manifest.webmanifest",
  "/sw.js",
  "/og.png",
  "/favicon.svg",
  "/icon-512.png",
  "/sitemap.xml",
  "/robots.txt",
]);

/** The security headers read from the probe of "/", in the order they are shown. */
export const securityHeaders: readonly string[] = Object.freeze([
  "content-security-policy",
  "x-content-type-options",
  "referrer-policy",
  "permissions-policy",
  "cross-origin-opener-policy",
]);

/** The parsed JSON body of a fresh GET, or null for a failed request, a non-2xx status or a body that is not JSON. */
export async function fetchJson(address: string): Promise<unknown> {
  try {
    const response = await fetch(address, { cache: "no-store" });
    if (!response.ok) return null;
    return await response.json();
  } catch {
    return null;
  }
}

async function probe(path: string): Promise<ProbeResult> {
  try {
    // HEAD passes the offline cache untouched, so this is what the host itself answers.
    const response = await fetch(path, { method: "HEAD", cache: "no-store" });
    const length = Number(response.headers.get("content-length") ?? "");
    return {
      path,
      ok: response.ok,
      status: response.status,
      type: response.headers.get("content-type") ?? "",
      size: Number.isFinite(length) && length > 0 ? length : 0,
      headers: response.headers,
    };
  } catch {
    return { path, ok: false, status: 0, type: "", size: 0, headers: null };
  }
}

/** HEAD probes of the site's own files, all sent at once; the results in path order. */
export function probeSite(): Promise<ProbeResult[]> {
  return Promise.all(probePaths.map(probe));
}

type Fields = Record<string, unknown>;

const isObject = (value: unknown): value is Fields =>
  value !== null && typeof value === "object" && !Array.isArray(value);
const isText = (value: unknown): value is string => typeof value === "string";
const isCount = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value) && value >= 0;

function readRegistry(value: unknown): RegistryInfo | null {
  if (!isObject(value)) return null;
  const { version, status, identifier, fetchedAt } = value;
  if (!isText(version) || !isText(status) || !isText(identifier) || !isText(fetchedAt)) return null;
  return { version, status, identifier, fetchedAt };
}

/**
 * site.json as the dashboard reads it, or null when it lacks a text `version` or `builtAt`.
 * A missing `commit` reads as empty; a `registry` without its four texts reads as a failed lookup.
 */
export function readSiteInfo(value: unknown): SiteInfo | null {
  if (!isObject(value)) return null;
  const { version, builtAt, commit } = value;
  if (!isText(version) || !isText(builtAt)) return null;
  if (commit !== undefined && !isText(commit)) return null;
  return { version, builtAt, commit: commit ?? "", registry: readRegistry(value.registry) };
}

function readAsset(value: unknown): ReleaseAsset | null {
  if (!isObject(value)) return null;
  const { name, size, download_count } = value;
  if (!isText(name) || !isCount(size) || !isCount(download_count)) return null;
  return { name, size, download_count };
}

function readRelease(value: unknown): CodeHostRelease | null {
  if (!isObject(value)) return null;
  const { tag_name, prerelease, published_at, html_url, assets } = value;
  if (!isText(tag_name) || !isText(html_url) || !isText(published_at)) return null;
  if (!Number.isFinite(Date.parse(published_at)) || !Array.isArray(assets)) return null;
  const read = assets.map(readAsset);
  if (read.some((asset) => asset === null)) return null;
  return { tag_name, prerelease: prerelease === true, published_at, html_url, assets: read as ReleaseAsset[] };
}

/** The code host's release list, or null when it is not a list of releases with the fields read. */
export function readReleases(value: unknown): CodeHostRelease[] | null {
  if (!Array.isArray(value)) return null;
  const releases = value.map(readRelease);
  return releases.some((release) => release === null) ? null : (releases as CodeHostRelease[]);
}

function readCase(value: unknown): BenchCaseRow | null {
  if (!isObject(value)) return null;
  const { title, category, detected, contained } = value;
  if (!isObject(title) || !isText(title.ko) || !isText(category)) return null;
  if (typeof detected !== "boolean" || typeof contained !== "boolean") return null;
  return { title: title.ko, category, detected, contained };
}

/** bench.json as the dashboard reads it, or null without a text `engine` and a list of complete cases. */
export function readBench(value: unknown): BenchSummary | null {
  if (!isObject(value) || !isText(value.engine) || !Array.isArray(value.cases)) return null;
  const cases = value.cases.map(readCase);
  return cases.some((row) => row === null) ? null : { engine: value.engine, cases: cases as BenchCaseRow[] };
}
