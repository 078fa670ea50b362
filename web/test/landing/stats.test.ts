// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { siteSettings } from "../../src/settings";
import { benchWithCases, fixturePage, loadPage } from "../i18n/fixture-page";

// bench.json is fetched once per page, so every case starts from freshly loaded modules.
async function freshPage() {
  vi.resetModules();
  const i18n = await import("../../src/i18n");
  const { fillLandingStats } = await import("../../src/landing/stats");
  const { loadBench } = await import("../../src/bench/load");
  return { ...i18n, fillLandingStats, settle: () => loadBench() };
}

const byId = (id: string) => document.getElementById(id)!.textContent;

beforeEach(() => loadPage(fixturePage));
afterEach(() => {
  vi.unstubAllGlobals();
  localStorage.clear();
});

describe("fillLandingStats", () => {
  it.each<[string, () => Promise<Response>, string, string]>([
    [
      "the shipped 33 cases",
      async () => new Response(JSON.stringify(benchWithCases(33))),
      "Tested against 33 malicious archives",
      "33/33",
    ],
    [
      "1234 cases, grouped only in the heading",
      async () => new Response(JSON.stringify(benchWithCases(1234))),
      "Tested against 1,234 malicious archives",
      "1234/1234",
    ],
    [
      "no cases",
      async () => new Response(JSON.stringify(benchWithCases(0))),
      "Tested against 0 malicious archives",
      "0/0",
    ],
    [
      "a failed request",
      async () => {
        throw new TypeError("network");
      },
      "Archive safety benchmark",
      "—",
    ],
    ["a missing file", async () => new Response("not found", { status: 404 }), "Archive safety benchmark", "—"],
    ["a body that is not JSON", async () => new Response("<html>"), "Archive safety benchmark", "—"],
  ])("counts %s", async (_name, answer, heading, tile) => {
    const fetchBench = vi.fn(answer);
    vi.stubGlobal("fetch", fetchBench);
    const page = await freshPage();
    page.fillLandingStats();
    expect(byId("stat-tools")).toBe("66");
    expect(byId("stat-langs")).toBe("12");
    expect(byId("land-registry")).toBe(
      `Also listed in the official MCP Registry as ${siteSettings.registryServerName}.`,
    );
    await page.settle();
    expect(byId("land-bench-title")).toBe(heading);
    expect(byId("stat-bench")).toBe(tile);
    expect(fetchBench).toHaveBeenCalledWith("bench.json");
  });

  it("leaves the benchmark figures alone when the file has no case list", async () => {
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => new Response(JSON.stringify({ version: "0.4.0" }))),
    );
    const page = await freshPage();
    page.fillLandingStats();
    await page.settle();
    expect(byId("land-bench-title")).toBe("");
    expect(byId("stat-bench")).toBe("");
    expect(byId("stat-tools")).toBe("66");
  });

  it("rewrites the texts after a language change without fetching again", async () => {
    const fetchBench = vi.fn(async () => new Response(JSON.stringify(benchWithCases(1234))));
    vi.stubGlobal("fetch", fetchBench);
    const page = await freshPage();
    page.fillLandingStats();
    await page.settle();
    page.setLanguage("ko");
    page.fillLandingStats();
    await page.settle();
    expect(byId("land-registry")).toBe(
      `공식 MCP 레지스트리에도 ${siteSettings.registryServerName}(으)로 등록돼 있습니다.`,
    );
    expect(byId("land-bench-title")).toBe("악성 압축 파일 1,234종으로 검증");
    page.setLanguage("de");
    page.fillLandingStats();
    await page.settle();
    expect(byId("land-bench-title")).toBe("Getestet mit 1.234 bösartigen Archiven");
    expect(fetchBench).toHaveBeenCalledTimes(1);
  });

  it("claims nothing measured without bench.json: the trust line and the band's sentence stay hidden", async () => {
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => new Response("not found", { status: 404 })),
    );
    document.body.insertAdjacentHTML(
      "beforeend",
      '<span id="hero-bench" hidden></span><p id="land-bench-body" hidden></p>',
    );
    const page = await freshPage();
    page.fillLandingStats();
    await page.settle();
    expect(document.getElementById("hero-bench")!.hidden).toBe(true);
    expect(document.getElementById("land-bench-body")!.hidden).toBe(true);
  });

  it("counts a case as passed only when it was both flagged and contained, in the tile and the trust line", async () => {
    const bench = benchWithCases(33) as { cases: { detected: boolean; contained: boolean }[] };
    bench.cases[3].detected = false;
    bench.cases[5].detected = false;
    bench.cases[7].contained = false;
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => new Response(JSON.stringify(bench))),
    );
    document.body.insertAdjacentHTML(
      "beforeend",
      '<span id="hero-bench" hidden></span><p id="land-bench-body" hidden></p>',
    );
    const page = await freshPage();
    page.fillLandingStats();
    await page.settle();
    expect(byId("land-bench-title")).toBe("Tested against 33 malicious archives");
    expect(byId("stat-bench")).toBe("30/33");
    expect(byId("hero-bench")).toBe("🛡️ 30/33 safety tests passed");
    // Flagged and contained are told apart: no "every attack was flagged" beside a partial score.
    expect(byId("land-bench-body")).toBe(
      "Flagged: 31 of 33 crafted archives. Nothing written outside the target folder: 32.",
    );
    expect(document.getElementById("hero-bench")!.hidden).toBe(false);
    page.setLanguage("ru");
    page.fillLandingStats();
    await page.settle();
    expect(byId("hero-bench")).toBe("🛡️ Пройдено тестов безопасности: 30/33");
  });
});
