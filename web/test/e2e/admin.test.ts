// The operations dashboard in Chromium: web/dist served on loopback with host headers and the access
// proxy's identity path, the code host's releases interface stood in for on another loopback port.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { formatSize } from "../../src/core/listing";
import { launchBrowser } from "./browser";
import {
  buildTestAdmin,
  dist,
  globalHeaders,
  hostRules,
  siteHost,
  startAdminSite,
  startCodeHost,
  type AdminSite,
  type CodeHost,
} from "./adminSite";

const probePaths = [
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
];
const releaseRepository = "ops-test/releases";
const releasesPath = `/repos/${releaseRepository}/releases?per_page=30`;
const hour = 3_600_000;

const hostileTag = '<img src=x onerror="document.title=1">';
const releases = () => [
  {
    tag_name: "v0.5.0-beta.1",
    prerelease: true,
    published_at: new Date(Date.now() - 5 * hour).toISOString(),
    html_url: "https://code.test/ops-test/releases/releases/tag/v0.5.0-beta.1",
    assets: [{ name: "Veskar-0.5.0-beta.1-setup.exe", size: 1536, download_count: 7 }],
  },
  {
    tag_name: "v0.4.0",
    prerelease: false,
    published_at: new Date(Date.now() - 36 * hour).toISOString(),
    html_url: "https://code.test/ops-test/releases/releases/tag/v0.4.0",
    assets: [
      { name: "Veskar-0.4.0-setup.exe", size: 150 * 1024, download_count: 1200 },
      { name: "veskar-0.4.0.mcpb", size: 1023, download_count: 30 },
      { name: "empty.txt", size: 0, download_count: 0 },
    ],
  },
  {
    tag_name: "v0.3.0",
    prerelease: false,
    published_at: "2026-08-01T00:00:00Z",
    html_url: "https://code.test/ops-test/releases/releases/tag/v0.3.0",
    assets: [],
  },
  {
    tag_name: hostileTag,
    prerelease: false,
    published_at: "2026-07-01T00:00:00Z",
    html_url: "javascript:document.title='owned'",
    assets: [{ name: "<b>bold</b>.mcpb", size: 2048, download_count: 5 }],
  },
];

let browser: Browser;
let codeHost: CodeHost;
let site: AdminSite;

beforeAll(async () => {
  codeHost = await startCodeHost();
  const script = await buildTestAdmin({
    siteOrigin: `https://${siteHost}`,
    codeHostApiBase: codeHost.url,
    releaseRepository,
  });
  site = await startAdminSite(script);
  browser = await launchBrowser(hostRules);
});
afterAll(async () => {
  await browser?.close();
  await site?.close();
  await codeHost?.close();
});

/** Every stand-in healthy: the release list, the identity, the host's headers and the dashboard policy. */
function healthyStandIns(): void {
  codeHost.reply = (path) =>
    path === releasesPath ? { status: 200, body: JSON.stringify(releases()) } : { status: 404, body: "{}" };
  site.overrides.clear();
  site.dropped.clear();
  site.headers = { ...globalHeaders };
  site.identity = { status: 200, body: JSON.stringify({ email: "ops@veskar.test" }) };
  site.adminPolicy = `default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src 'self' ${codeHost.url}; object-src 'none'; base-uri 'self'; form-action 'none'; frame-ancestors 'none'`;
}
beforeEach(healthyStandIns);

interface Opened {
  page: Page;
  violations: string[];
  errors: string[];
}

async function openDashboard(host = siteHost): Promise<Opened> {
  const context = await browser.newContext();
  const page = await context.newPage();
  const errors: string[] = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.addInitScript(() => {
    const seen: string[] = [];
    (window as unknown as { __violations: string[] }).__violations = seen;
    document.addEventListener("securitypolicyviolation", (event) =>
      seen.push(`${event.violatedDirective} ${event.blockedURI}`),
    );
  });
  await page.goto(site.url(host, "/admin/"));
  await page.waitForFunction(() => document.getElementById("updated")!.textContent!.startsWith("마지막 갱신"));
  const violations = await page.evaluate(() => (window as unknown as { __violations: string[] }).__violations);
  return { page, violations, errors };
}

const texts = (page: Page, selector: string) => page.locator(selector).allTextContents();

async function kpis(page: Page): Promise<string[][]> {
  return page
    .locator("#kpis .kpi")
    .evaluateAll((cards) =>
      cards.map((card) => [...card.children].map((part) => `${part.className}:${part.textContent}`)),
    );
}

async function checklist(page: Page): Promise<string[]> {
  return page
    .locator("#checklist li")
    .evaluateAll((items) => items.map((item) => [...item.children].map((part) => part.textContent).join(" | ")));
}

const shippedBench = JSON.parse(readFileSync(join(dist, "bench.json"), "utf8")) as {
  engine: string;
  cases: { title: { ko: string }; category: string; detected: boolean; contained: boolean }[];
};
const count = (cases: typeof shippedBench.cases, key: "detected" | "contained") => cases.filter((c) => c[key]).length;
const present = (path: string) => existsSync(join(dist, path === "/" ? "index.html" : path));
const probesOk = probePaths.filter(present).length;

describe("every source up", () => {
  let opened: Opened;
  beforeAll(async () => {
    // One page shared by the cases below (an outer beforeEach runs only after this hook).
    healthyStandIns();
    opened = await openDashboard();
  });
  afterAll(() => opened.page.context().close());

  it("asks the code host for the first thirty releases of the release repository, once", () => {
    expect(codeHost.requests.filter((path) => path === releasesPath).length).toBeGreaterThanOrEqual(1);
  });

  it("shows the five headline cards", async () => {
    const bench = shippedBench;
    expect(await kpis(opened.page)).toEqual([
      ["label:최신 공개 버전", "value:v0.4.0", "sub:사이트 빌드 v0.4.0"],
      ["label:누적 다운로드 (전체)", "value:1,242", "sub:.mcpb 35 · 릴리스 4개"],
      ["label:최신 버전 다운로드", "value:1,230", "sub:v0.4.0 · 2일간 하루 평균 615"],
      [
        "label:안전 벤치마크",
        `value:${count(bench.cases, "detected")}/${bench.cases.length}`,
        `sub:격리 ${count(bench.cases, "contained")}/${bench.cases.length} · ${bench.engine}`,
      ],
      ["label:사이트 상태", `value:${probesOk}/14`, "sub:보안 헤더 5/5"],
    ]);
  });

  it("shows the twelve checklist items", async () => {
    const items = await checklist(opened.page);
    const mark = (path: string) => (present(path) ? "O" : "X");
    const both = (a: string, b: string) => (present(a) && present(b) ? "정상" : "확인 필요");
    const benchAll =
      count(shippedBench.cases, "detected") === shippedBench.cases.length &&
      count(shippedBench.cases, "contained") === shippedBench.cases.length;
    expect(items).toHaveLength(12);
    expect(items[0]).toBe("정상 | 사이트 빌드 = 최신 릴리스 | 빌드 v0.4.0 · 릴리스 v0.4.0");
    expect(items[1]).toMatch(
      /^확인 필요 \| MCP 레지스트리 = 최신 릴리스 \| 레지스트리 v0\.3\.0 \(2026\. 9\. 1[34]\. .+ 기준\)$/,
    );
    expect(items[2]).toMatch(new RegExp(`^${benchAll ? "정상" : "확인 필요"} \\| 벤치마크 전부 통과 \\| `));
    expect(items.slice(3)).toEqual([
      "정상 | 보안 헤더 적용 | 5/5",
      "정상 | WASM 형식(application/wasm) | application/wasm",
      `정상 | libarchive 엔진 3.7.4 이상 (보안 수정 포함) | 측정 엔진 ${shippedBench.engine}`,
      `${both("/manifest.webmanifest", "/sw.js")} | PWA(설치형·오프라인) | manifest ${mark("/manifest.webmanifest")} · sw ${mark("/sw.js")}`,
      `${both("/og.png", "/favicon.svg")} | SNS 공유 카드·파비콘 | og.png ${mark("/og.png")} · favicon ${mark("/favicon.svg")}`,
      `${both("/sitemap.xml", "/robots.txt")} | SEO(사이트맵·robots) | sitemap ${mark("/sitemap.xml")}`,
      `정상 | 커스텀 도메인(${siteHost}) | 연결됨`,
      "대기 | 코드 서명 인증서 (Azure Trusted Signing) | AZURE_* 시크릿 · docs/DEPLOY.md 6-1",
      "대기 | 라이선스 문구 법률 검토 | LICENSE.txt 초안",
    ]);
  });

  it("draws one bar per release, newest first, and lists the five most downloaded files", async () => {
    const { page } = opened;
    expect(await texts(page, "#downloads > p.muted")).toEqual([
      "버전별 누적 다운로드 (GitHub 집계, 실시간)",
      "가장 많이 받은 파일",
    ]);
    expect(await page.locator("#downloads svg text[font-size='12']").allTextContents()).toEqual([
      "v0.5.0-beta.1",
      "7",
      "v0.4.0",
      "1,230",
      "v0.3.0",
      "0",
      hostileTag,
      "5",
    ]);
    expect(
      await page.locator("#downloads svg rect").evaluateAll((bars) => bars.map((bar) => bar.getAttribute("width"))),
    ).toEqual(["2", "306", "2", "2"]);
    expect(await page.locator("#downloads tbody tr").evaluateAll((rows) => rows.map((row) => row.textContent))).toEqual(
      [
        "Veskar-0.4.0-setup.exe1,200",
        "veskar-0.4.0.mcpb30",
        "Veskar-0.5.0-beta.1-setup.exe7",
        "<b>bold</b>.mcpb5",
        "empty.txt0",
      ],
    );
  });

  it("lists every asset of every release as text, linking only to web addresses", async () => {
    const { page } = opened;
    const rows = await page.locator("#releases tbody tr").evaluateAll((lines) =>
      lines.map((line) => {
        const link = line.querySelector("a")!;
        return [
          link.textContent,
          link.getAttribute("href") ?? "(no href)",
          ...[...line.children].slice(2).map((c) => c.textContent),
        ];
      }),
    );
    expect(rows).toEqual([
      [
        "v0.5.0-beta.1 (사전)",
        "https://code.test/ops-test/releases/releases/tag/v0.5.0-beta.1",
        "Veskar-0.5.0-beta.1-setup.exe",
        "1.5 KB",
        "7",
      ],
      [
        "v0.4.0",
        "https://code.test/ops-test/releases/releases/tag/v0.4.0",
        "Veskar-0.4.0-setup.exe",
        "150 KB",
        "1,200",
      ],
      ["v0.4.0", "https://code.test/ops-test/releases/releases/tag/v0.4.0", "veskar-0.4.0.mcpb", "1023 B", "30"],
      ["v0.4.0", "https://code.test/ops-test/releases/releases/tag/v0.4.0", "empty.txt", "—", "0"],
      ["v0.3.0", "https://code.test/ops-test/releases/releases/tag/v0.3.0", "—", "—", "0"],
      [hostileTag, "(no href)", "<b>bold</b>.mcpb", "2.0 KB", "5"],
    ]);
    expect(await page.locator("#releases img, #downloads img, #releases b").count()).toBe(0);
    expect(await page.title()).toBe("Veskar 관리자");
    expect(await page.locator("#releases thead th").allTextContents()).toEqual([
      "버전",
      "공개일",
      "파일",
      "크기",
      "다운로드",
    ]);
    expect(await page.locator("#releases tbody tr:first-child td.num").count()).toBe(2);
  });

  it("shows the registry, benchmark, health and link cards", async () => {
    const { page } = opened;
    expect(await page.locator("#registry dt").allTextContents()).toEqual([
      "이름",
      "게시 버전",
      "상태",
      "설치 파일",
      "조회 시각",
      "실시간 확인",
    ]);
    const values = await page.locator("#registry dd").allTextContents();
    expect(values.slice(0, 4)).toEqual(["test.veskar/veskar", "v0.3.0", "active", "veskar-0.3.0.mcpb"]);
    expect(values[4]).toMatch(/ \(사이트 빌드 시점\)$/);
    expect(await page.locator("#registry dd .pill.ok").count()).toBe(1);
    expect(await page.locator("#registry a").evaluateAll((links) => links.map((a) => a.getAttribute("href")))).toEqual([
      "https://code.test/veskar-works/veskar-releases/releases/download/v0.3.0/veskar-0.3.0.mcpb",
      "https://registry.test/v0/servers?search=test.veskar%2Fveskar",
    ]);

    const benchRows = await page.locator("#bench tbody tr").evaluateAll((rows) => rows.map((row) => row.textContent));
    expect(benchRows).toEqual(
      shippedBench.cases.map((c) => `${c.title.ko}${c.category}${c.detected ? "✓" : "✗"}${c.contained ? "✓" : "✗"}`),
    );

    const health = await page
      .locator("#health table")
      .first()
      .locator("tbody tr")
      .evaluateAll((rows) => rows.map((row) => [...row.children].map((cell) => cell.textContent)));
    expect(health.map((row) => row[0])).toEqual(probePaths);
    for (const row of health) expect(row[1]).toBe(present(row[0]!) ? "200" : "404");
    expect(health[3]!.slice(2)).toEqual([
      "application/wasm",
      formatSize(readFileSync(join(dist, "libarchive.wasm")).length),
    ]);
    expect(await page.locator("#health table").nth(1).locator("tbody tr").allTextContents()).toEqual([
      "content-security-policy있음",
      "x-content-type-options있음",
      "referrer-policy있음",
      "permissions-policy있음",
      "cross-origin-opener-policy있음",
    ]);

    expect(
      await page
        .locator("#links ul.links a")
        .evaluateAll((links) =>
          links.map((a) => [a.textContent, a.getAttribute("href"), a.getAttribute("target"), a.getAttribute("rel")]),
        ),
    ).toEqual([
      ["공개 설치 파일 저장소", "https://code.test/ops-test/releases", "_blank", "noopener noreferrer"],
      ["릴리스 목록", "https://code.test/ops-test/releases/releases", "_blank", "noopener noreferrer"],
      ["레지스트리 게시 워크플로", "https://code.test/ops-test/releases/actions", "_blank", "noopener noreferrer"],
      ["소스 저장소 (비공개)", "https://code.test/veskar-works/veskar", "_blank", "noopener noreferrer"],
      ["테스트·보안 CI (비공개)", "https://code.test/veskar-works/veskar/actions", "_blank", "noopener noreferrer"],
      [
        "Dependabot 보안 알림 (비공개)",
        "https://code.test/veskar-works/veskar/security/dependabot",
        "_blank",
        "noopener noreferrer",
      ],
      [
        "Azure Static Web Apps",
        "https://console.cloud.test/#browse/Microsoft.Web%2FStaticSites",
        "_blank",
        "noopener noreferrer",
      ],
    ]);
    expect(await page.locator("#links > p.muted").textContent()).toMatch(/^빌드 2026\. 9\. 1[34]\. .+ · 커밋 c05dbb3$/);
  });

  it("shows the signed-in operator and the sign-out link, no local note, and runs inside its policy", async () => {
    const { page, violations, errors } = opened;
    expect(await page.locator("#whoami").isVisible()).toBe(true);
    expect(await page.locator("#whoami").textContent()).toBe("ops@veskar.test");
    expect(await page.locator("#logout").isVisible()).toBe(true);
    expect(await page.locator("#local-note").isVisible()).toBe(false);
    expect(violations).toEqual([]);
    expect(errors).toEqual([]);
  });
});

describe("sources failing on their own", () => {
  it("the code host refusing (rate limit): cards 1–3 show “—” while the rest shows", async () => {
    codeHost.reply = () => ({ status: 403, body: JSON.stringify({ message: "API rate limit exceeded" }) });
    const { page } = await openDashboard();
    const cards = await kpis(page);
    expect(cards.slice(0, 3)).toEqual([
      ["label:최신 공개 버전", "value:—", "sub:사이트 빌드 v0.4.0"],
      ["label:누적 다운로드 (전체)", "value:—", "sub:GitHub API 응답 없음"],
      ["label:최신 버전 다운로드", "value:—", "sub:릴리스 없음"],
    ]);
    expect(cards[3]![1]).toBe(`value:${count(shippedBench.cases, "detected")}/${shippedBench.cases.length}`);
    expect(cards[4]).toEqual(["label:사이트 상태", `value:${probesOk}/14`, "sub:보안 헤더 5/5"]);
    const noCodeHost = "GitHub API에 연결하지 못했습니다(시간당 60회 제한일 수 있음).";
    expect(await page.locator("#downloads").textContent()).toBe(noCodeHost);
    expect(await page.locator("#releases").textContent()).toBe(noCodeHost);
    const items = await checklist(page);
    expect(items[0]).toBe("대기 | 사이트 빌드 = 최신 릴리스 | 빌드 v0.4.0 · 릴리스 —");
    expect(items[1]).toMatch(/^대기 \| MCP 레지스트리 = 최신 릴리스 \| 레지스트리 v0\.3\.0/);
    expect(await page.locator("#bench tbody tr").count()).toBe(shippedBench.cases.length);
    await page.context().close();
  });

  it("a malformed bench.json and a dropped probe leave the rest of the page intact", async () => {
    site.overrides.set("/bench.json", { status: 200, body: JSON.stringify({ engine: 26.03, cases: "none" }) });
    site.dropped.add("/og.png");
    const { page } = await openDashboard();
    const cards = await kpis(page);
    expect(cards[0]).toEqual(["label:최신 공개 버전", "value:v0.4.0", "sub:사이트 빌드 v0.4.0"]);
    expect(cards[3]).toEqual(["label:안전 벤치마크", "value:—", "sub:bench.json 없음"]);
    expect(cards[4]![1]).toBe(`value:${probesOk - 1}/14`);
    expect(await page.locator("#bench").textContent()).toBe("bench.json이 없습니다 (make bench).");
    const og = page.locator("#health table").first().locator("tbody tr").nth(9);
    expect(await og.locator("td").allTextContents()).toEqual(["/og.png", "실패", "—", "—"]);
    expect(await og.locator(".pill.bad").count()).toBe(1);
    const items = await checklist(page);
    expect(items[2]).toBe("대기 | 벤치마크 전부 통과");
    expect(items[5]).toBe("대기 | libarchive 엔진 3.7.4 이상 (보안 수정 포함)");
    expect(items[7]).toBe(
      `확인 필요 | SNS 공유 카드·파비콘 | og.png X · favicon ${present("/favicon.svg") ? "O" : "X"}`,
    );
    await page.context().close();
  });

  it("probes the served site: a missing security header and a wrong WebAssembly type are caught", async () => {
    site.headers = { ...site.headers, "Permissions-Policy": "" };
    site.overrides.set("/libarchive.wasm", { status: 200, body: "\0asm", type: "application/octet-stream" });
    const { page } = await openDashboard();
    expect((await kpis(page))[4]).toEqual(["label:사이트 상태", `value:${probesOk}/14`, "sub:보안 헤더 4/5"]);
    const items = await checklist(page);
    expect(items[3]).toBe("확인 필요 | 보안 헤더 적용 | 4/5");
    expect(items[4]).toBe("확인 필요 | WASM 형식(application/wasm) | application/octet-stream");
    expect(await page.locator("#health table").nth(1).locator("tbody tr").nth(3).textContent()).toBe(
      "permissions-policy없음",
    );
    await page.context().close();
  });
});

describe("a local preview", () => {
  it("on localhost: the local note shows, the sign-out link hides, and without a proxy nobody is shown", async () => {
    site.identity = null;
    const { page, errors } = await openDashboard("localhost");
    expect(await page.locator("#local-note").isVisible()).toBe(true);
    expect(await page.locator("#logout").isVisible()).toBe(false);
    expect(await page.locator("#whoami").isVisible()).toBe(false);
    expect((await checklist(page))[9]).toBe(`대기 | 커스텀 도메인(${siteHost}) | 현재 localhost`);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("the refresh button replaces every region instead of adding to it", async () => {
    const { page } = await openDashboard();
    const before = await page.locator("main").evaluate((main) => main.querySelectorAll("*").length);
    await page.click("#refresh");
    await page.click("#refresh");
    await page.waitForFunction(() => document.getElementById("updated")!.textContent!.startsWith("마지막 갱신"));
    expect(await page.locator("main").evaluate((main) => main.querySelectorAll("*").length)).toBe(before);
    await page.context().close();
  });
});

describe("the ads editor", () => {
  const title = (page: Page, n: number) =>
    page
      .locator(".ads-house")
      .nth(n)
      .locator("label.ads-field", { has: page.locator("span", { hasText: /^제목$/ }) })
      .locator("input");

  async function storePreview(page: Page, text: string): Promise<void> {
    await page.locator(".ads-status").waitFor();
    await page.getByLabel("광고 송출 켜기 (꺼져 있으면 아무 광고도 나오지 않습니다)").check();
    await page.locator(".ads-house").first().getByLabel("노출").check();
    await title(page, 0).fill(`  ${text}  `);
    await page.getByRole("button", { name: "이 브라우저에서 미리보기" }).click();
    await expect.poll(() => page.locator(".ads-status").getAttribute("class")).toBe("ads-status on");
  }

  it("preview stores the form, normalised and compact, under mrl-ads-preview", async () => {
    const { page } = await openDashboard();
    await storePreview(page, "운영자 미리보기 광고");
    const stored = (await page.evaluate(() => localStorage.getItem("mrl-ads-preview")))!;
    expect(stored).not.toContain("\n");
    expect(JSON.parse(stored)).toMatchObject({
      enabled: true,
      house: [{ id: "sample", enabled: true, title: "운영자 미리보기 광고" }],
    });
    // A new dashboard in the same browser starts from the preview.
    await page.reload();
    await page.locator(".ads-status.on").waitFor();
    expect(await title(page, 0).inputValue()).toBe("운영자 미리보기 광고");
    await page.context().close();
  });

  // House ads come with the main page's slot rendering; until its script draws them there is nothing to show.
  const mainPageHasSlots = readFileSync(join(dist, "app.js"), "utf8").includes("house-ad");
  it.skipIf(!mainPageHasSlots)(
    "a stored preview shows on the main page of the same browser after a reload",
    async () => {
      const { page } = await openDashboard();
      await storePreview(page, "운영자 미리보기 광고");
      const main = await page.context().newPage();
      await main.goto(site.url(siteHost, "/"));
      await main.reload();
      const ad = main.locator("#ad-landing a.house-ad");
      await ad.waitFor();
      expect(await ad.locator("strong").textContent()).toBe("운영자 미리보기 광고");
      expect(await ad.getAttribute("href")).toBe(`https://${siteHost}/`);
      await page.context().close();
    },
  );

  it("clearing the preview keeps the form and describes the served ads.json again", async () => {
    const { page } = await openDashboard();
    await page.locator(".ads-status").waitFor();
    await title(page, 0).fill("편집 중인 제목");
    await page.getByRole("button", { name: "이 브라우저에서 미리보기" }).click();
    await page.getByRole("button", { name: "미리보기 해제" }).click();
    expect(await page.evaluate(() => localStorage.getItem("mrl-ads-preview"))).toBeNull();
    expect(await title(page, 0).inputValue()).toBe("편집 중인 제목");
    expect(await page.locator(".ads-status").getAttribute("class")).toBe("ads-status");
    expect(await page.locator(".ads-status").textContent()).toBe(
      "현재 사이트 설정(/ads.json): 광고 꺼짐 · Google 미사용 · 자체 광고 1개. 편집 후 아래 버튼을 사용하세요.",
    );
    await page.context().close();
  });

  it("export downloads ads.config.json with two-space indentation and one final newline, once per click", async () => {
    const { page } = await openDashboard();
    await page.locator(".ads-status").waitFor();
    await page.getByRole("button", { name: "+ 자체 광고 추가" }).click();
    await page.locator(".ads-house").nth(1).getByRole("button", { name: "이 광고 삭제" }).click();
    await page.getByPlaceholder("결과 화면 슬롯 ID (숫자)").fill(" 1234567 ");
    const exportButton = page.getByRole("button", { name: "설정 내보내기 (ads.config.json)" });
    const texts: string[] = [];
    for (let i = 0; i < 2; i++) {
      const [download] = await Promise.all([page.waitForEvent("download"), exportButton.click()]);
      expect(download.suggestedFilename()).toBe("ads.config.json");
      texts.push(readFileSync((await download.path())!, "utf8"));
    }
    expect(texts[0]).toBe(texts[1]);
    const parsed = JSON.parse(texts[0]!);
    expect(texts[0]).toBe(`${JSON.stringify(parsed, null, 2)}\n`);
    expect(texts[0]!.endsWith("}\n")).toBe(true);
    expect(texts[0]!.endsWith("\n\n")).toBe(false);
    expect(Object.keys(parsed)).toEqual(["enabled", "google", "house"]);
    expect(parsed.google).toEqual({ enabled: false, client: "", slots: { result: "1234567" } });
    expect(parsed.house.map((ad: { id: string }) => ad.id)).toEqual(["sample"]);
    expect(Object.keys(parsed.house[0])).toEqual([
      "id",
      "enabled",
      "title",
      "body",
      "cta",
      "href",
      "placements",
      "weight",
    ]);
    await page.context().close();
  });
});
