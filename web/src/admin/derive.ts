// Everything the dashboard shows, computed from one gathering of its sources. A failed source is
// null and every figure that depends on it takes its fixed placeholder instead.
import { formatCount, formatDateTime } from "./format";
import type { DashboardSettings } from "./settings";
import {
  probePaths,
  securityHeaders,
  type BenchSummary,
  type CodeHostRelease,
  type ProbeResult,
  type ReleaseAsset,
  type SiteInfo,
} from "./sources";
import { isVersionGreater, stripVersionPrefix } from "./version";

/** One gathering: null marks a source that failed. */
export interface DashboardSources {
  readonly site: SiteInfo | null;
  readonly releases: readonly CodeHostRelease[] | null;
  readonly bench: BenchSummary | null;
  readonly probes: readonly ProbeResult[];
}

/** true, false, or null for "not known yet". */
export type CheckState = boolean | null;

export interface ChecklistItem {
  readonly state: CheckState;
  readonly label: string;
  readonly detail: string;
}

export interface KpiCard {
  readonly label: string;
  readonly value: string;
  readonly sub: string;
}

export interface SeriesItem {
  readonly label: string;
  readonly value: number;
  readonly published: string;
}

export interface DerivedValues {
  readonly latestRelease: CodeHostRelease | null;
  readonly latestVersion: string | null;
  readonly allAssets: readonly ReleaseAsset[];
  readonly totalDownloads: number;
  readonly bundleDownloads: number;
  readonly releaseSeries: readonly SeriesItem[];
  readonly latestDownloads: number;
  readonly daysSinceLatest: number;
  readonly headerPresence: readonly (string | null)[];
  readonly headersPresent: number;
  readonly probesOk: number;
  readonly benchDetected: number;
  readonly benchContained: number;
  readonly benchTotal: number;
}

const dayMs = 86_400_000;

const sumDownloads = (assets: readonly ReleaseAsset[]) => assets.reduce((sum, asset) => sum + asset.download_count, 0);

/** The probe of one path, or a failed one when it is missing from the list. */
export function probeOf(probes: readonly ProbeResult[], path: string): ProbeResult {
  return (
    probes.find((probe) => probe.path === path) ?? { path, ok: false, status: 0, type: "", size: 0, headers: null }
  );
}

export function deriveValues(sources: DashboardSources, now: number): DerivedValues {
  const releases = sources.releases ?? [];
  const latestRelease = releases.find((release) => release.prerelease !== true) ?? null;
  const allAssets = releases.flatMap((release) => release.assets);
  const root = probeOf(sources.probes, "/");
  const headerPresence = securityHeaders.map((name) => root.headers?.get(name) ?? null);
  const cases = sources.bench?.cases ?? [];
  return {
    latestRelease,
    latestVersion: latestRelease ? stripVersionPrefix(latestRelease.tag_name) : null,
    allAssets,
    totalDownloads: sumDownloads(allAssets),
    bundleDownloads: sumDownloads(allAssets.filter((asset) => asset.name.endsWith(".mcpb"))),
    releaseSeries: releases.map((release) => ({
      label: release.tag_name,
      value: sumDownloads(release.assets),
      published: release.published_at,
    })),
    latestDownloads: latestRelease ? sumDownloads(latestRelease.assets) : 0,
    daysSinceLatest: latestRelease
      ? Math.max(1, Math.round((now - Date.parse(latestRelease.published_at)) / dayMs))
      : 0,
    headerPresence,
    headersPresent: headerPresence.filter((value) => value !== null && value !== "").length,
    probesOk: probePaths.filter((path) => probeOf(sources.probes, path).ok).length,
    benchDetected: cases.filter((row) => row.detected).length,
    benchContained: cases.filter((row) => row.contained).length,
    benchTotal: cases.length,
  };
}

// The engine is libarchive: 3.7.4 is the first release with the 2024 fixes to its RAR
// reader. bench.json names the engine as "libarchive 3.7.4".
const minimumEngine = "3.7.4";
const engineVersion = (engine: string) => engine.replace(/^\D+/, "");

export function kpiCards(sources: DashboardSources, values: DerivedValues): KpiCard[] {
  const { site, releases, bench } = sources;
  const latest = values.latestVersion ?? "";
  const days = values.daysSinceLatest;
  return [
    {
      label: "최신 공개 버전",
      value: latest ? `v${latest}` : "—",
      sub: site ? `사이트 빌드 v${site.version}` : "site.json 없음",
    },
    {
      label: "누적 다운로드 (전체)",
      value: releases ? formatCount(values.totalDownloads) : "—",
      sub: releases
        ? `.mcpb ${formatCount(values.bundleDownloads)} · 릴리스 ${formatCount(releases.length)}개`
        : "GitHub API 응답 없음",
    },
    {
      label: "최신 버전 다운로드",
      value: releases ? formatCount(values.latestDownloads) : "—",
      sub: values.latestRelease
        ? `${latest ? `v${latest}` : ""} · ${days}일간 하루 평균 ${formatCount(Math.round(values.latestDownloads / days))}`
        : "릴리스 없음",
    },
    {
      label: "안전 벤치마크",
      value: bench ? `${values.benchDetected}/${values.benchTotal}` : "—",
      sub: bench ? `격리 ${values.benchContained}/${values.benchTotal} · ${bench.engine}` : "bench.json 없음",
    },
    {
      label: "사이트 상태",
      value: `${values.probesOk}/${probePaths.length}`,
      sub: `보안 헤더 ${values.headersPresent}/${securityHeaders.length}`,
    },
  ];
}

const mark = (probe: ProbeResult) => (probe.ok ? "O" : "X");

export function checklistItems(
  sources: DashboardSources,
  values: DerivedValues,
  settings: DashboardSettings,
  host: string,
): ChecklistItem[] {
  const { site, bench, probes } = sources;
  const latest = values.latestVersion ?? "";
  const registry = site?.registry ?? null;
  const wasm = probeOf(probes, "/libarchive.wasm");
  const [manifest, worker, og, favicon, sitemap, robots] = [
    "/manifest.webmanifest",
    "/sw.js",
    "/og.png",
    "/favicon.svg",
    "/sitemap.xml",
    "/robots.txt",
  ].map((path) => probeOf(probes, path));
  const benchPassed = values.benchDetected === values.benchTotal && values.benchContained === values.benchTotal;
  const onDomain = host === settings.siteDomain;
  return [
    {
      label: "사이트 빌드 = 최신 릴리스",
      state: site && latest ? site.version === latest : null,
      detail: site ? `빌드 v${site.version} · 릴리스 ${latest ? `v${latest}` : "—"}` : "",
    },
    {
      label: "MCP 레지스트리 = 최신 릴리스",
      state: registry && latest ? registry.version === latest : null,
      detail: registry
        ? `레지스트리 v${registry.version} (${formatDateTime(registry.fetchedAt)} 기준)`
        : "빌드 시 조회 실패",
    },
    {
      label: "벤치마크 전부 통과",
      state: bench ? benchPassed : null,
      detail: bench
        ? `${values.benchDetected}/${values.benchTotal} 탐지 · ${values.benchContained}/${values.benchTotal} 격리`
        : "",
    },
    {
      label: "보안 헤더 적용",
      state: values.headersPresent === securityHeaders.length,
      detail: `${values.headersPresent}/${securityHeaders.length}`,
    },
    {
      label: "WASM 형식(application/wasm)",
      state: wasm.ok && wasm.type.toLowerCase().startsWith("application/wasm"),
      detail: wasm.type,
    },
    {
      label: `libarchive 엔진 ${minimumEngine} 이상 (보안 수정 포함)`,
      state: bench ? !isVersionGreater(minimumEngine, engineVersion(bench.engine)) : null,
      detail: bench ? `측정 엔진 ${bench.engine}` : "",
    },
    {
      label: "PWA(설치형·오프라인)",
      state: manifest.ok && worker.ok,
      detail: `manifest ${mark(manifest)} · sw ${mark(worker)}`,
    },
    {
      label: "SNS 공유 카드·파비콘",
      state: og.ok && favicon.ok,
      detail: `og.png ${mark(og)} · favicon ${mark(favicon)}`,
    },
    {
      label: "SEO(사이트맵·robots)",
      state: sitemap.ok && robots.ok,
      detail: `sitemap ${mark(sitemap)}`,
    },
    {
      label: `커스텀 도메인(${settings.siteDomain})`,
      state: onDomain ? true : null,
      detail: onDomain ? "연결됨" : `현재 ${host}`,
    },
    {
      label: "코드 서명 인증서 (Azure Trusted Signing)",
      state: null,
      detail: "AZURE_* 시크릿 · docs/DEPLOY.md 6-1",
    },
    { label: "라이선스 문구 법률 검토", state: null, detail: "LICENSE.txt 초안" },
  ];
}
