// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  currentLanguage,
  detectLanguage,
  findingLabel,
  formatNumber,
  isMachineTranslated,
  languages,
  normalizeLanguage,
  setLanguage,
  translate,
} from "../../src/i18n";
import { numberCases } from "./number-cases";

const ownStorage = Object.getOwnPropertyDescriptor(globalThis, "localStorage")!;

// Browsers that block site data throw on the mere read of window.localStorage.
function blockStorage(): void {
  Object.defineProperty(globalThis, "localStorage", {
    configurable: true,
    get() {
      throw new DOMException("The operation is insecure.", "SecurityError");
    },
  });
}

function setBrowserLanguages(list: readonly string[]): void {
  Object.defineProperty(navigator, "languages", { configurable: true, value: list });
  Object.defineProperty(navigator, "language", { configurable: true, value: list[0] ?? "" });
}

afterEach(() => {
  Object.defineProperty(globalThis, "localStorage", ownStorage);
  localStorage.clear();
  vi.restoreAllMocks();
  setLanguage("en");
  localStorage.clear();
  history.replaceState(null, "", "/");
});

describe("normalizeLanguage", () => {
  it.each([
    ["en", "en"],
    ["en-US", "en"],
    ["EN", "en"],
    ["en-GB", "en"],
    ["ko-KR", "ko"],
    ["ja-JP", "ja"],
    ["zh", "zh-CN"],
    ["zh-cn", "zh-CN"],
    ["ZH-CN", "zh-CN"],
    ["zh-TW", "zh-CN"],
    ["zh-HK", "zh-CN"],
    ["zh-Hant", "zh-CN"],
    ["zh-Hant-HK", "zh-CN"],
    ["pt", "pt-BR"],
    ["pt-PT", "pt-BR"],
    ["pt-BR", "pt-BR"],
    ["fr-CA", "fr"],
    ["id-ID", "id"],
    ["nl-NL", null],
    ["pt_BR", null],
    ["ko_KR", null],
    ["-en", null],
    ["", null],
    [null, null],
    [undefined, null],
    ["toString", null],
    ["__proto__", null],
    ["constructor", null],
  ])("%s gives %s", (tag, code) => {
    expect(normalizeLanguage(tag)).toBe(code);
  });
});

describe("detectLanguage", () => {
  interface Start {
    search?: string;
    stored?: string;
    browser?: readonly string[];
    storage?: "blocked";
  }
  it.each<[string, Start, string]>([
    ["French from fr-CA before en-US", { browser: ["fr-CA", "en-US"] }, "fr"],
    ["English when only nl-NL is preferred", { browser: ["nl-NL"] }, "en"],
    ["English when the browser names nothing", { browser: [] }, "en"],
    ["the query over the stored choice", { search: "?lang=ja", stored: "ko" }, "ja"],
    ["the stored choice over the browser", { stored: "ko", browser: ["de-DE"] }, "ko"],
    ["the stored choice when the query is unknown", { search: "?lang=xx", stored: "ko" }, "ko"],
    ["the stored choice when the query is empty", { search: "?lang=", stored: "ko" }, "ko"],
    ["the browser when the query uses an underscore", { search: "?lang=pt_BR", browser: ["de-DE"] }, "de"],
    ["the first query value", { search: "?lang=de&lang=ja" }, "de"],
    ["a percent-encoded query", { search: "?lang=zh%2Dtw" }, "zh-CN"],
    ["the browser past a stored code that is unknown", { stored: "klingon", browser: ["it-IT"] }, "it"],
    ["Simplified Chinese for zh-TW", { browser: ["zh-TW"] }, "zh-CN"],
    ["Simplified Chinese for zh-Hant", { browser: ["zh-Hant"] }, "zh-CN"],
    ["Brazilian Portuguese for pt-PT", { browser: ["pt-PT", "en"] }, "pt-BR"],
    ["the query while storage is blocked", { search: "?lang=tr", storage: "blocked", browser: ["ru"] }, "tr"],
    ["the browser while storage is blocked", { storage: "blocked", browser: ["es-MX"] }, "es"],
  ])("picks %s", (_name, start, expected) => {
    history.replaceState(null, "", `/${start.search ?? ""}`);
    if (start.stored !== undefined) localStorage.setItem("mrl-lang", start.stored);
    setBrowserLanguages(start.browser ?? []);
    if (start.storage === "blocked") blockStorage();
    expect(detectLanguage()).toBe(expected);
    expect(currentLanguage()).toBe("en"); // detection changes nothing by itself
  });

  it("remembers a language that came from the address for the next visit without it", () => {
    setBrowserLanguages(["en-US"]);
    localStorage.setItem("mrl-lang", "ko");
    history.replaceState(null, "", "/?lang=ja");
    setLanguage(detectLanguage());
    expect(localStorage.getItem("mrl-lang")).toBe("ja");
    history.replaceState(null, "", "/");
    expect(detectLanguage()).toBe("ja");
  });
});

describe("setLanguage", () => {
  it.each([
    ["ja", "ja"],
    ["zh-CN", "zh-CN"],
    ["pt-BR", "pt-BR"],
    ["KO", "en"],
    ["ko-KR", "en"],
    ["zh-cn", "en"],
    ["", "en"],
    ["xx", "en"],
    ["toString", "en"],
    ["__proto__", "en"],
  ])("%s makes %s current and stores it", (code, expected) => {
    setLanguage("de");
    setLanguage(code);
    expect(currentLanguage()).toBe(expected);
    expect(localStorage.getItem("mrl-lang")).toBe(expected);
  });

  it("still switches when storage is blocked or refuses the write", () => {
    blockStorage();
    setLanguage("ru");
    expect(currentLanguage()).toBe("ru");
    Object.defineProperty(globalThis, "localStorage", ownStorage);
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    setLanguage("it");
    expect(currentLanguage()).toBe("it");
  });

  it.each(languages.map((l) => [l.code, l.code === "en" || l.code === "ko"] as const))(
    "%s counts as reviewed: %s",
    (code, reviewed) => {
      setLanguage(code);
      expect(isMachineTranslated()).toBe(!reviewed);
    },
  );
});

describe("translate", () => {
  it.each<[string, string, Record<string, unknown> | undefined, string]>([
    ["en", "sum.files.other", undefined, " files"],
    ["en", "sum.files.other", { n: 0 }, "0 files"],
    ["en", "sum.files.other", { n: "1,234" }, "1,234 files"],
    ["en", "sum.cat", { n: 3, cat: "images" }, "3 images"],
    ["ko", "sum.cat", { n: 3, cat: "이미지" }, "이미지 3"],
    ["en", "act.progress", { done: 2, total: 5 }, "Extracting… 2/5"],
    ["en", "sum.asIs", { folder: null }, "Extracts as-is into “”"],
    ["en", "list.more", { n: "{n}" }, "…and {n} more"],
    [
      "en",
      "bench.meta",
      { version: "0.4.0", engine: "libarchive 3.7.4", date: "2026-09-13" },
      "Veskar 0.4.0 · libarchive 3.7.4 · measured 2026-09-13",
    ],
    ["ja", "compress.nav", undefined, "Compress"],
    ["de", "compress.nav", undefined, "Compress"],
    ["de", "mode.inspect", undefined, "Open & check"],
    ["ja", "meta.keywords", undefined, translateIn("en", "meta.keywords")],
    ["en", "no.such.key", undefined, "no.such.key"],
    ["ko", "no.such.key", undefined, "no.such.key"],
    ["en", "toString", undefined, "toString"],
    ["en", "__proto__", undefined, "__proto__"],
    ["de", "hasOwnProperty", undefined, "hasOwnProperty"],
    // An unknown key is its own text, so its braces show the placeholder rules on their own.
    ["en", "x {n} {-} {} { } {n_2}", { n: 1, n_2: "z" }, "x 1 {-} {} { } z"],
    ["en", "{toString}{constructor}", {}, ""],
  ])("%s %s", (language, key, values, expected) => {
    setLanguage(language);
    expect(translate(key, values)).toBe(expected);
  });

  it("fills the German table's own text, not the English one", () => {
    setLanguage("de");
    expect(translate("drop.title")).not.toBe(translateIn("en", "drop.title"));
  });
});

function translateIn(language: string, key: string): string {
  const before = currentLanguage();
  setLanguage(language);
  const text = translate(key);
  setLanguage(before);
  return text;
}

describe("findingLabel", () => {
  it.each([
    ["ko", "PATH_TRAVERSAL", "fallback", "폴더 밖에 파일을 쓰려는 경로(../)"],
    ["en", "PATH_TRAVERSAL", "fallback", "Tries to write outside the folder (../)"],
    ["en", "NOT_A_CODE", "Entry is odd {n}.", "Entry is odd {n}."],
    ["ja", "toString", "toString", "toString"],
    ["ru", "", "", ""],
  ])("%s %s", (language, code, fallback, expected) => {
    setLanguage(language);
    expect(findingLabel(code, fallback)).toBe(expected);
  });
});

describe("formatNumber", () => {
  it.each(numberCases)("%s writes %d as %j", (language, value, written) => {
    setLanguage(language);
    expect(formatNumber(value)).toBe(written);
  });
});
