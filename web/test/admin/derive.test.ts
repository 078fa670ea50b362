// What the dashboard computes from its sources: derived values, headline cards and checklist,
// with each source failing on its own, and the readers that turn a malformed file into a failure.
import { describe, expect, it } from "vitest";
import { checklistItems, deriveValues, kpiCards, type DashboardSources } from "../../src/admin/derive";
import type { DashboardSettings } from "../../src/admin/settings";
import {
  probePaths,
  readBench,
  readReleases,
  readSiteInfo,
  type CodeHostRelease,
  type ProbeResult,
  type SiteInfo,
} from "../../src/admin/sources";

const hour = 3_600_000;
const now = Date.parse("2026-09-20T12:00:00Z");
const ago = (hours: number) => new Date(now - hours * hour).toISOString();

const settings: DashboardSettings = {
  codeHostApiBase: "https://api.code.test",
  codeHostWebBase: "https://code.test",
  releaseRepository: "o/releases",
  sourceRepository: "o/source",
  registryServerName: "test.veskar/veskar",
  registryApiBase: "https://registry.test",
  cloudConsoleBase: "https://console.test",
  siteDomain: "veskar.test",
};

const release = (tag: string, hours: number, downloads: [string, number][], prerelease = false): CodeHostRelease => ({
  tag_name: tag,
  prerelease,
  published_at: ago(hours),
  html_url: `https://code.test/o/releases/releases/tag/${tag}`,
  assets: downloads.map(([name, count]) => ({ name, size: 1000, download_count: count })),
});

const site: SiteInfo = {
  version: "0.4.0",
  builtAt: "2026-09-13T22:43:33.666Z",
  commit: "c05dbb3",
  registry: {
    version: "0.3.0",
    status: "active",
    identifier: "https://code.test/x/veskar-0.3.0.mcpb",
    fetchedAt: "2026-09-13T22:43:33.666Z",
  },
};

const headerValues: Record<string, string> = {
  "content-security-policy": "default-src 'self'",
  "x-content-type-options": "nosniff",
  "referrer-policy": "no-referrer",
  "permissions-policy": "camera=()",
  "cross-origin-opener-policy": "same-origin",
};

function probes(failing: string[] = [], headers: Record<string, string> = headerValues): ProbeResult[] {
  return probePaths.map((path) =>
    failing.includes(path)
      ? { path, ok: false, status: 0, type: "", size: 0, headers: null }
      : {
          path,
          ok: true,
          status: 200,
          type: path.endsWith(".wasm") ? "application/wasm" : "text/plain",
          size: 10,
          headers: new Headers(headers),
        },
  );
}

const bench = (engine: string, flags: [boolean, boolean][]) => ({
  engine,
  cases: flags.map(([detected, contained], i) => ({ title: `케이스 ${i}`, category: "path", detected, contained })),
});

const allUp = (): DashboardSources => ({
  site,
  releases: [
    release("v0.5.0-beta.1", 5, [["beta.exe", 7]], true),
    release("v0.4.0", 36, [
      ["setup.exe", 1200],
      ["veskar-0.4.0.mcpb", 30],
    ]),
    release("v0.3.0", 800, [
      ["setup.exe", 500],
      ["veskar-0.3.0.mcpb", 70],
    ]),
  ],
  bench: bench("libarchive 3.7.4", [
    [true, true],
    [true, false],
  ]),
  probes: probes(),
});

const stateOf = (sources: DashboardSources, host = "veskar.test") =>
  checklistItems(sources, deriveValues(sources, now), settings, host).map((item) => item.state);

describe("derived values", () => {
  it("a newer pre-release listed first is not the latest release, but its downloads count everywhere else", () => {
    const values = deriveValues(allUp(), now);
    expect(values.latestRelease?.tag_name).toBe("v0.4.0");
    expect(values.latestVersion).toBe("0.4.0");
    expect(values.totalDownloads).toBe(7 + 1200 + 30 + 500 + 70);
    expect(values.bundleDownloads).toBe(100);
    expect(values.allAssets.map((asset) => asset.name)).toEqual([
      "beta.exe",
      "setup.exe",
      "veskar-0.4.0.mcpb",
      "setup.exe",
      "veskar-0.3.0.mcpb",
    ]);
    expect(values.releaseSeries.map(({ label, value }) => [label, value])).toEqual([
      ["v0.5.0-beta.1", 7],
      ["v0.4.0", 1230],
      ["v0.3.0", 570],
    ]);
    expect(values.latestDownloads).toBe(1230);
    expect(values).toMatchObject({
      headersPresent: 5,
      probesOk: 14,
      benchDetected: 2,
      benchContained: 1,
      benchTotal: 2,
    });
  });

  it.each<[string, number, number]>([
    ["10 hours ago counts as one day (the minimum)", 10, 1],
    ["36 hours ago rounds 1.5 days up to two", 36, 2],
    ["35 hours ago rounds down to one", 35, 1],
    ["a publication time ahead of the clock still counts one day", -5, 1],
    ["ten days", 240, 10],
  ])("%s", (_, hours, days) => {
    const values = deriveValues({ ...allUp(), releases: [release("v1.0.0", hours, [["a", 3]])] }, now);
    expect(values.daysSinceLatest).toBe(days);
  });

  it("an empty release list: no latest release, zero everywhere", () => {
    const sources = { ...allUp(), releases: [] };
    const values = deriveValues(sources, now);
    expect(values).toMatchObject({
      latestRelease: null,
      latestVersion: null,
      totalDownloads: 0,
      latestDownloads: 0,
      daysSinceLatest: 0,
    });
    expect(
      kpiCards(sources, values)
        .slice(0, 3)
        .map((card) => [card.value, card.sub]),
    ).toEqual([
      ["—", "사이트 빌드 v0.4.0"],
      ["0", ".mcpb 0 · 릴리스 0개"],
      ["0", "릴리스 없음"],
    ]);
    expect(stateOf(sources).slice(0, 2)).toEqual([null, null]);
  });

  it("pre-releases only: downloads count, but there is no latest release", () => {
    const sources = { ...allUp(), releases: [release("v2.0.0-rc.1", 48, [["rc.exe", 9]], true)] };
    const cards = kpiCards(sources, deriveValues(sources, now));
    expect(cards[1]!.value).toBe("9");
    expect([cards[2]!.value, cards[2]!.sub]).toEqual(["0", "릴리스 없음"]);
  });

  it("a headline card line for a release whose tag is only the prefix starts with the separator", () => {
    const sources = { ...allUp(), releases: [release("v", 36, [["a", 3]])] };
    const cards = kpiCards(sources, deriveValues(sources, now));
    expect([cards[0]!.value, cards[2]!.sub]).toEqual(["—", " · 2일간 하루 평균 2"]);
  });
});

describe("headline cards and checklist", () => {
  it("all sources up", () => {
    const sources = allUp();
    const values = deriveValues(sources, now);
    expect(kpiCards(sources, values)).toEqual([
      { label: "최신 공개 버전", value: "v0.4.0", sub: "사이트 빌드 v0.4.0" },
      { label: "누적 다운로드 (전체)", value: "1,807", sub: ".mcpb 100 · 릴리스 3개" },
      { label: "최신 버전 다운로드", value: "1,230", sub: "v0.4.0 · 2일간 하루 평균 615" },
      { label: "안전 벤치마크", value: "2/2", sub: "격리 1/2 · libarchive 3.7.4" },
      { label: "사이트 상태", value: "14/14", sub: "보안 헤더 5/5" },
    ]);
    const items = checklistItems(sources, values, settings, "veskar.test");
    expect(items.map((item) => [item.state, item.label])).toEqual([
      [true, "사이트 빌드 = 최신 릴리스"],
      [false, "MCP 레지스트리 = 최신 릴리스"],
      [false, "벤치마크 전부 통과"],
      [true, "보안 헤더 적용"],
      [true, "WASM 형식(application/wasm)"],
      [true, "libarchive 엔진 3.7.4 이상 (보안 수정 포함)"],
      [true, "PWA(설치형·오프라인)"],
      [true, "SNS 공유 카드·파비콘"],
      [true, "SEO(사이트맵·robots)"],
      [true, "커스텀 도메인(veskar.test)"],
      [null, "코드 서명 인증서 (Azure Trusted Signing)"],
      [null, "라이선스 문구 법률 검토"],
    ]);
    expect(items.map((item) => item.detail)).toEqual([
      "빌드 v0.4.0 · 릴리스 v0.4.0",
      expect.stringMatching(/^레지스트리 v0\.3\.0 \(2026\. 9\. 1[34]\. .+ 기준\)$/),
      "2/2 탐지 · 1/2 격리",
      "5/5",
      "application/wasm",
      "측정 엔진 libarchive 3.7.4",
      "manifest O · sw O",
      "og.png O · favicon O",
      "sitemap O",
      "연결됨",
      "AZURE_* 시크릿 · docs/DEPLOY.md 6-1",
      "LICENSE.txt 초안",
    ]);
  });

  it.each<[string, Partial<DashboardSources>, string[], (boolean | null)[]]>([
    [
      "site.json failed",
      { site: null },
      ["v0.4.0", "site.json 없음", "1,807", "2/2", "14/14"],
      [null, null, false, true, true, true, true, true, true, true, null, null],
    ],
    [
      "site.json without a registry",
      { site: { ...site, registry: null } },
      ["v0.4.0", "사이트 빌드 v0.4.0", "1,807", "2/2", "14/14"],
      [true, null, false, true, true, true, true, true, true, true, null, null],
    ],
    [
      "the release list failed",
      { releases: null },
      ["—", "사이트 빌드 v0.4.0", "—", "2/2", "14/14"],
      [null, null, false, true, true, true, true, true, true, true, null, null],
    ],
    [
      "bench.json failed",
      { bench: null },
      ["v0.4.0", "사이트 빌드 v0.4.0", "1,807", "—", "14/14"],
      [true, false, null, true, true, null, true, true, true, true, null, null],
    ],
    [
      "the probe of / failed",
      { probes: probes(["/"]) },
      ["v0.4.0", "사이트 빌드 v0.4.0", "1,807", "2/2", "13/14"],
      [true, false, false, false, true, true, true, true, true, true, null, null],
    ],
    [
      "every probe failed",
      { probes: probes([...probePaths]) },
      ["v0.4.0", "사이트 빌드 v0.4.0", "1,807", "2/2", "0/14"],
      [true, false, false, false, false, true, false, false, false, true, null, null],
    ],
  ])("%s: the rest is computed as usual", (_, change, cardTexts, states) => {
    const sources = { ...allUp(), ...change };
    const cards = kpiCards(sources, deriveValues(sources, now));
    expect([cards[0]!.value, cards[0]!.sub, cards[1]!.value, cards[3]!.value, cards[4]!.value]).toEqual(cardTexts);
    expect(stateOf(sources)).toEqual(states);
  });

  it("the failure texts of each source", () => {
    const failed = { site: null, releases: null, bench: null, probes: probes([...probePaths]) };
    const values = deriveValues(failed, now);
    expect(kpiCards(failed, values)).toEqual([
      { label: "최신 공개 버전", value: "—", sub: "site.json 없음" },
      { label: "누적 다운로드 (전체)", value: "—", sub: "GitHub API 응답 없음" },
      { label: "최신 버전 다운로드", value: "—", sub: "릴리스 없음" },
      { label: "안전 벤치마크", value: "—", sub: "bench.json 없음" },
      { label: "사이트 상태", value: "0/14", sub: "보안 헤더 0/5" },
    ]);
    const details = checklistItems(failed, values, settings, "localhost").map((item) => item.detail);
    expect(details.slice(0, 10)).toEqual([
      "",
      "빌드 시 조회 실패",
      "",
      "0/5",
      "",
      "",
      "manifest X · sw X",
      "og.png X · favicon X",
      "sitemap X",
      "현재 localhost",
    ]);
  });

  it.each<[string, boolean | null]>([
    ["libarchive 3.7.4", true],
    ["3.7.4", true],
    ["libarchive 3.7.3", false],
    ["libarchive 3.8.1", true],
    ["libarchive 3.6", false],
  ])("engine %s: item 6 is %s", (engine, state) => {
    expect(stateOf({ ...allUp(), bench: bench(engine, []) })[5]).toBe(state);
  });

  it("an empty case list passes the benchmark item with 0/0", () => {
    const sources = { ...allUp(), bench: bench("libarchive 3.7.4", []) };
    const values = deriveValues(sources, now);
    expect(checklistItems(sources, values, settings, "veskar.test")[2]).toMatchObject({
      state: true,
      detail: "0/0 탐지 · 0/0 격리",
    });
    expect(kpiCards(sources, values)[3]!.value).toBe("0/0");
  });

  it.each<[string, number, string, boolean]>([
    ["application/wasm; charset=binary", 200, "parameters after the type", true],
    ["application/octet-stream", 200, "a generic byte stream", false],
    ["application/wasm", 500, "the right type with an error status", false],
  ])("the WebAssembly probe answered %j with %i (%s)", (type, status, _, state) => {
    const list = probes().map((probe) =>
      probe.path === "/libarchive.wasm" ? { ...probe, type, status, ok: status < 300 } : probe,
    );
    expect(stateOf({ ...allUp(), probes: list })[4]).toBe(state);
  });

  it("a security header with an empty value counts as missing", () => {
    const sources = { ...allUp(), probes: probes([], { ...headerValues, "referrer-policy": "" }) };
    const values = deriveValues(sources, now);
    expect(values.headerPresence[2]).toBe("");
    expect(values.headersPresent).toBe(4);
    expect(checklistItems(sources, values, settings, "veskar.test")[3]).toMatchObject({ state: false, detail: "4/5" });
  });

  it("another host than the site's domain leaves the domain item waiting, never failed", () => {
    const item = checklistItems(allUp(), deriveValues(allUp(), now), settings, "127.0.0.1")[9]!;
    expect(item).toEqual({ state: null, label: "커스텀 도메인(veskar.test)", detail: "현재 127.0.0.1" });
  });
});

describe("malformed sources count as failed", () => {
  const goodRelease = {
    tag_name: "v1",
    prerelease: false,
    published_at: "2026-09-01T00:00:00Z",
    html_url: "https://code.test/r",
    assets: [],
  };
  it.each<[string, unknown]>([
    ["an object instead of a list (an error body)", { message: "API rate limit exceeded" }],
    ["a release without a tag", [{ ...goodRelease, tag_name: undefined }]],
    ["a publication time that is not a time", [{ ...goodRelease, published_at: "soon" }]],
    ["assets that are not a list", [goodRelease, { ...goodRelease, assets: {} }]],
    ["an asset whose count is text", [{ ...goodRelease, assets: [{ name: "a", size: 1, download_count: "9" }] }]],
    ["an asset without a name", [{ ...goodRelease, assets: [{ size: 1, download_count: 9 }] }]],
  ])("release list: %s", (_, body) => {
    expect(readReleases(body)).toBeNull();
  });

  it("a well-formed release list is taken, a missing pre-release flag reading as a full release", () => {
    const { prerelease: _, ...withoutFlag } = goodRelease;
    expect(readReleases([withoutFlag])).toEqual([{ ...goodRelease, prerelease: false }]);
    expect(readReleases([])).toEqual([]);
  });

  it.each<[string, unknown]>([
    ["null", null],
    ["a list", []],
    ["an engine that is not text", { engine: 26.03, cases: [] }],
    ["cases that are not a list", { engine: "26.03", cases: "none" }],
    [
      "a case without its Korean title",
      { engine: "26.03", cases: [{ title: { en: "x" }, category: "path", detected: true, contained: true }] },
    ],
    [
      "a case whose flag is text",
      { engine: "26.03", cases: [{ title: { ko: "x" }, category: "path", detected: "yes", contained: true }] },
    ],
  ])("bench.json: %s", (_, body) => {
    expect(readBench(body)).toBeNull();
  });

  it.each<[string, unknown, SiteInfo | null]>([
    ["without a version", { builtAt: "2026-09-13T22:43:33.666Z" }, null],
    ["with a numeric version", { version: 4, builtAt: "2026-09-13T22:43:33.666Z" }, null],
    [
      "without a commit",
      { version: "0.4.0", builtAt: "t" },
      { version: "0.4.0", builtAt: "t", commit: "", registry: null },
    ],
    [
      "with a registry lacking its status (the lookup counts as failed)",
      {
        version: "0.4.0",
        builtAt: "t",
        commit: "abc",
        registry: { version: "0.3.0", identifier: "x", fetchedAt: "t" },
      },
      { version: "0.4.0", builtAt: "t", commit: "abc", registry: null },
    ],
  ])("site.json %s", (_, body, read) => {
    expect(readSiteInfo(body)).toEqual(read);
  });
});
