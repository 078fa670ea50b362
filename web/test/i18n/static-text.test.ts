// @vitest-environment happy-dom
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  applyStaticText,
  currentLanguage,
  fillLanguageMenu,
  languages,
  setLanguage,
  stringTables,
} from "../../src/i18n";
import { loadBench } from "../../src/bench/load";
import { fillLandingStats } from "../../src/landing/stats";
import { siteDomain } from "../../src/settings";
import { benchWithCases, fixturePage, loadPage } from "./fixture-page";

const text = (language: string, key: string) => stringTables.get(language)![key];
const meta = (selector: string) => document.head.querySelector(selector)?.getAttribute("content");
const byId = (id: string) => document.getElementById(id)!;

// Everything applyStaticText writes, as one comparable value.
function pageState(): string {
  return `${document.title}\n${document.documentElement.outerHTML}`;
}

// The landing figures complete when bench.json has arrived.
async function applyAndSettle(): Promise<void> {
  applyStaticText();
  fillLandingStats();
  await loadBench();
}

beforeEach(() => {
  vi.stubGlobal(
    "fetch",
    vi.fn(async () => new Response(JSON.stringify(benchWithCases(33)))),
  );
  loadPage(fixturePage);
});

afterEach(() => {
  setLanguage("en");
  localStorage.clear();
  vi.unstubAllGlobals();
});

describe("applyStaticText", () => {
  it("builds the English title and description from the tag line and privacy line", async () => {
    await applyAndSettle();
    const title = "See what's inside an archive — before you extract it. · Veskar";
    const description =
      "See what's inside an archive — before you extract it. Runs entirely in your browser. Your files are never uploaded.";
    expect(document.title).toBe(title);
    expect(document.documentElement.getAttribute("lang")).toBe("en");
    expect(meta('meta[name="description"]')).toBe(description);
    expect(meta('meta[property="og:title"]')).toBe(title);
    expect(meta('meta[property="og:description"]')).toBe(description);
    expect(meta('meta[name="twitter:title"]')).toBe(title);
    expect(meta('meta[name="twitter:description"]')).toBe(description);
    expect(byId("beta").hidden).toBe(true);
    expect(byId("upd").textContent).toBe(
      `Every download is now Microsoft code-signed (HALDENWORKS) and served straight from ${siteDomain}.`,
    );
  });

  it("writes Japanese texts, English keywords where Japanese lacks them, and shows the badge", async () => {
    setLanguage("ja");
    await applyAndSettle();
    const tagline = text("ja", "app.tagline");
    expect(document.documentElement.getAttribute("lang")).toBe("ja");
    expect(document.title).toBe(`${tagline} · Veskar`);
    expect(meta('meta[name="description"]')).toBe(`${tagline} ${text("ja", "app.privacy")}`);
    expect(meta('meta[name="keywords"]')).toBe(text("en", "meta.keywords"));
    expect(byId("beta").hidden).toBe(false);
    expect(byId("beta").textContent).toBe(text("ja", "lang.beta"));
    expect(byId("mode-compress").textContent).toBe("Compress");
    expect(document.querySelector("h1")!.textContent).toBe(tagline);
    expect(byId("land-bench-title").textContent).toBe(text("ja", "land.bench.title").replace("{n}", "33"));
  });

  it("hides the badge for Korean and writes the Korean keywords", async () => {
    setLanguage("ja");
    await applyAndSettle();
    setLanguage("ko");
    await applyAndSettle();
    expect(byId("beta").hidden).toBe(true);
    expect(byId("beta").textContent).toBe(text("ko", "lang.beta"));
    expect(meta('meta[name="keywords"]')).toBe(text("ko", "meta.keywords"));
    expect(byId("upd").textContent).toBe(
      `모든 배포 파일을 Microsoft 코드 서명(HALDENWORKS)하고 ${siteDomain}에서 직접 제공합니다.`,
    );
  });

  it("leaves the head elements no step owns alone in every language", async () => {
    for (const { code } of languages) {
      setLanguage(code);
      await applyAndSettle();
      expect(meta('meta[property="og:locale"]')).toBe("en_US");
      expect(meta('meta[property="og:site_name"]')).toBe("Veskar");
    }
  });

  it("gives the same page when run twice, and after switching away and back", async () => {
    setLanguage("de");
    await applyAndSettle();
    const once = pageState();
    await applyAndSettle();
    expect(pageState()).toBe(once);
    setLanguage("en");
    await applyAndSettle();
    expect(pageState()).not.toBe(once);
    setLanguage("de");
    await applyAndSettle();
    expect(pageState()).toBe(once);
  });

  it("sets the filter's placeholder in the current language and keeps what the user typed", async () => {
    const filter = byId("filter") as HTMLInputElement;
    filter.value = "report";
    setLanguage("fr");
    await applyAndSettle();
    expect(filter.placeholder).toBe(text("fr", "list.filter"));
    expect(filter.value).toBe("report");
  });

  it("shows an empty key as nothing and an unknown key as itself", async () => {
    byId("blank").textContent = "stale";
    await applyAndSettle();
    expect(byId("blank").textContent).toBe("");
    expect(byId("unknown").textContent).toBe("no.such.key");
  });

  it("skips head elements the page lacks", async () => {
    for (const element of document.head.querySelectorAll('meta[name^="twitter:"], meta[name="keywords"]')) {
      element.remove();
    }
    setLanguage("es");
    await applyAndSettle();
    expect(document.head.querySelector('meta[name="keywords"]')).toBeNull();
    expect(meta('meta[property="og:title"]')).toBe(document.title);
  });
});

describe("fillLanguageMenu", () => {
  it("lists the twelve languages by their own names and selects the current one", () => {
    setLanguage("pt-BR");
    fillLanguageMenu(() => {});
    const select = byId("lang") as HTMLSelectElement;
    expect([...select.options].map((o) => [o.value, o.textContent])).toEqual(languages.map((l) => [l.code, l.name]));
    expect(select.value).toBe("pt-BR");
  });

  it("on a change stores the language, rewrites the page and then routes", async () => {
    const seenByRoute: string[] = [];
    fillLanguageMenu(() => {
      seenByRoute.push(
        `${currentLanguage()} ${document.documentElement.lang} ${document.querySelector("h1")!.textContent}`,
      );
    });
    const select = byId("lang") as HTMLSelectElement;
    select.value = "ko";
    select.dispatchEvent(new Event("change"));
    expect(seenByRoute).toEqual([`ko ko ${text("ko", "app.tagline")}`]);
    expect(localStorage.getItem("mrl-lang")).toBe("ko");
    await loadBench();
  });
});

describe("applyStaticText over the main page as served", () => {
  const mainPage = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "../../public/index.html"), "utf8");

  it.each(languages.map((l) => l.code))("gives every marked element of the page a text in %s", async (code) => {
    loadPage(mainPage);
    setLanguage(code);
    await applyAndSettle();
    const marked = [...document.querySelectorAll("[data-i18n]")];
    expect(marked.length).toBeGreaterThan(0);
    for (const element of marked) {
      const key = element.getAttribute("data-i18n")!;
      expect(element.textContent, key).toBe(text(code, key) ?? text("en", key));
      expect(element.textContent, key).not.toBe(key);
    }
    const filter = document.querySelector("[data-i18n-placeholder]")!;
    expect(filter.getAttribute("placeholder")).toBe(text(code, "list.filter"));
    expect(document.getElementById("land-bench-title")!.textContent).toContain("33");
  });
});
