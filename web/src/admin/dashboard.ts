// The operators' page: gathers the four sources on each refresh and replaces every region whole.
import { startAdsEditor } from "./adsEditor";
import { drawDownloadChart } from "./chart";
import {
  checklistItems,
  deriveValues,
  kpiCards,
  type ChecklistItem,
  type DashboardSources,
  type DerivedValues,
} from "./derive";
import { byId, makeDefinitionList, makeElement, makeKpiCard, makeLink, makeTable, statusPill, type Cell } from "./dom";
import { formatCount, formatDateTime, formatSize } from "./format";
import { dashboardSettings, type DashboardSettings } from "./settings";
import { fetchJson, probeSite, readBench, readReleases, readSiteInfo, securityHeaders } from "./sources";

const noCodeHost = "GitHub API에 연결하지 못했습니다(시간당 60회 제한일 수 있음).";
const benchCommand = "make bench";
const identityPath = "/cdn-cgi/access/get-identity";

const muted = (text: string) => makeElement("p", "muted", text);

// Inside the desktop window the page's policy admits no outside host, so the code host is not asked
// at all: the release list counts as failed, as a refused request would, without a policy violation.
const insideShell = () => "__VESKAR__" in window;

/** The four sources, requested together; each one fails on its own. */
export async function gatherSources(settings: DashboardSettings): Promise<DashboardSources> {
  const releasesAddress = `${settings.codeHostApiBase}/repos/${settings.releaseRepository}/releases?per_page=30`;
  const [site, releases, bench, probes] = await Promise.all([
    fetchJson("/site.json"),
    insideShell() ? null : fetchJson(releasesAddress),
    fetchJson("/bench.json"),
    probeSite(),
  ]);
  return { site: readSiteInfo(site), releases: readReleases(releases), bench: readBench(bench), probes };
}

function renderChecklist(items: readonly ChecklistItem[]): HTMLElement {
  const list = makeElement("ul", "check");
  for (const item of items) {
    const entry = makeElement("li");
    entry.append(statusPill(item.state, item.state === true ? "정상" : item.state === false ? "확인 필요" : "대기"));
    entry.append(makeElement("span", undefined, item.label));
    if (item.detail) entry.append(makeElement("span", "muted detail", item.detail));
    list.append(entry);
  }
  return list;
}

function renderDownloads(sources: DashboardSources, values: DerivedValues): Node[] {
  if (!sources.releases) return [muted(noCodeHost)];
  if (!values.releaseSeries.some((item) => item.value > 0)) return [muted("아직 다운로드 기록이 없습니다.")];
  // Sorting a copy is stable: equal counts keep list order.
  const top = [...values.allAssets].sort((a, b) => b.download_count - a.download_count).slice(0, 5);
  return [
    muted("버전별 누적 다운로드 (GitHub 집계, 실시간)"),
    drawDownloadChart(values.releaseSeries.slice(0, 8)),
    muted("가장 많이 받은 파일"),
    makeTable(
      ["파일", "다운로드"],
      top.map((asset) => [asset.name, formatCount(asset.download_count)]),
      [1],
    ),
  ];
}

function renderReleases(sources: DashboardSources): Node[] {
  if (!sources.releases) return [muted(noCodeHost)];
  const rows: Cell[][] = [];
  for (const release of sources.releases) {
    const assets = release.assets.length > 0 ? release.assets : [{ name: "—", size: 0, download_count: 0 }];
    for (const asset of assets) {
      rows.push([
        makeLink(release.html_url, release.prerelease ? `${release.tag_name} (사전)` : release.tag_name),
        formatDateTime(release.published_at),
        asset.name,
        asset.size === 0 ? "—" : formatSize(asset.size),
        formatCount(asset.download_count),
      ]);
    }
  }
  return [makeTable(["버전", "공개일", "파일", "크기", "다운로드"], rows, [3, 4])];
}

function renderRegistry(sources: DashboardSources, settings: DashboardSettings): Node[] {
  const registry = sources.site?.registry ?? null;
  const fileName = (address: string) => address.slice(address.lastIndexOf("/") + 1);
  const search = `${settings.registryApiBase}/v0/servers?search=${encodeURIComponent(settings.registryServerName)}`;
  return [
    makeDefinitionList([
      ["이름", settings.registryServerName],
      ["게시 버전", registry ? `v${registry.version}` : "—"],
      ["상태", registry ? statusPill(registry.status === "active", registry.status) : statusPill(null, "알 수 없음")],
      ["설치 파일", registry ? makeLink(registry.identifier, fileName(registry.identifier)) : "—"],
      ["조회 시각", registry ? `${formatDateTime(registry.fetchedAt)} (사이트 빌드 시점)` : "—"],
      ["실시간 확인", makeLink(search, "레지스트리 API 열기")],
    ]),
  ];
}

function renderBench(sources: DashboardSources): Node[] {
  if (!sources.bench) return [muted(`bench.json이 없습니다 (${benchCommand}).`)];
  const mark = (state: boolean) => statusPill(state, state ? "✓" : "✗");
  const rows = sources.bench.cases.map((row) => [row.title, row.category, mark(row.detected), mark(row.contained)]);
  return [makeTable(["케이스", "분류", "탐지", "격리"], rows)];
}

function renderHealth(sources: DashboardSources, values: DerivedValues): Node[] {
  const probes = sources.probes.map((probe) => [
    probe.path,
    statusPill(probe.ok, probe.status === 0 ? "실패" : String(probe.status)),
    probe.type || "—",
    probe.size === 0 ? "—" : formatSize(probe.size),
  ]);
  const headers = securityHeaders.map((name, i) => {
    const present = Boolean(values.headerPresence[i]);
    return [name, statusPill(present, present ? "있음" : "없음")];
  });
  return [
    makeTable(["경로", "상태", "형식", "크기"], probes, [3]),
    muted(" "),
    makeTable(["보안 헤더 (/)", "적용"], headers),
  ];
}

function renderLinks(sources: DashboardSources, settings: DashboardSettings): Node[] {
  const releases = `${settings.codeHostWebBase}/${settings.releaseRepository}`;
  const source = `${settings.codeHostWebBase}/${settings.sourceRepository}`;
  const links: [string, string][] = [
    [releases, "공개 설치 파일 저장소"],
    [`${releases}/releases`, "릴리스 목록"],
    [`${releases}/actions`, "레지스트리 게시 워크플로"],
    [source, "소스 저장소 (비공개)"],
    [`${source}/actions`, "테스트·보안 CI (비공개)"],
    [`${source}/security/dependabot`, "Dependabot 보안 알림 (비공개)"],
    [`${settings.cloudConsoleBase}/#browse/Microsoft.Web%2FStaticSites`, "Azure Static Web Apps"],
  ];
  const list = makeElement("ul", "links");
  for (const [address, text] of links) {
    const entry = makeElement("li");
    entry.append(makeLink(address, text));
    list.append(entry);
  }
  const site = sources.site;
  const build = site ? `빌드 ${formatDateTime(site.builtAt)}${site.commit ? ` · 커밋 ${site.commit}` : ""}` : "";
  return [list, muted(build)];
}

/** Puts the regions of one gathering on the page, each replaced whole. */
export function renderDashboard(
  sources: DashboardSources,
  now: number,
  settings: DashboardSettings,
  host: string,
): void {
  const values = deriveValues(sources, now);
  byId("kpis").replaceChildren(...kpiCards(sources, values).map(makeKpiCard));
  byId("checklist").replaceChildren(renderChecklist(checklistItems(sources, values, settings, host)));
  byId("downloads").replaceChildren(...renderDownloads(sources, values));
  byId("releases").replaceChildren(...renderReleases(sources));
  byId("registry").replaceChildren(...renderRegistry(sources, settings));
  byId("bench").replaceChildren(...renderBench(sources));
  byId("health").replaceChildren(...renderHealth(sources, values));
  byId("links").replaceChildren(...renderLinks(sources, settings));
}

export async function refreshDashboard(): Promise<void> {
  byId("updated").textContent = "불러오는 중…";
  const sources = await gatherSources(dashboardSettings);
  const now = Date.now();
  renderDashboard(sources, now, dashboardSettings, location.hostname);
  byId("updated").textContent = `마지막 갱신 ${formatDateTime(now)}`;
}

/** Shows the signed-in operator when the access proxy says who it is; any failure stays silent. */
async function showIdentity(): Promise<void> {
  try {
    const response = await fetch(identityPath, { credentials: "include", cache: "no-store" });
    if (!response.ok) return;
    const body: unknown = await response.json();
    const email = body !== null && typeof body === "object" ? (body as { email?: unknown }).email : undefined;
    if (typeof email !== "string" || email === "") return;
    const whoami = byId("whoami");
    whoami.textContent = email;
    whoami.hidden = false;
  } catch {
    // No proxy in front of the page (a local preview): nobody to show.
  }
}

export function startDashboard(): void {
  const local = location.hostname === "localhost" || location.hostname === "127.0.0.1";
  byId("local-note").hidden = !local;
  byId("logout").hidden = local;
  void showIdentity();
  byId("refresh").addEventListener("click", () => void refreshDashboard());
  void refreshDashboard();
  void startAdsEditor();
}
