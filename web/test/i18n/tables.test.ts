import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { findingCodes } from "../../src/core/findings";
import { fileCategories } from "../../src/core/summary";
import { languages, reviewedLanguages, stringTables } from "../../src/i18n";
import {
  countCategories,
  coverageProblems,
  englishFallbackKeys,
  stringProblems,
  usedKeys,
} from "../../src/i18n/coverage";
// @ts-expect-error -- a plain script module shared with the build
import { pageSources } from "../../scripts/string-sources.mjs";

const levels = ["safe", "caution", "danger"];
const categoryCodes: readonly string[] = fileCategories;
// Keys the page composes at run time: they must never fall back to English.
const composedKeys = [
  ...findingCodes.map((code) => `finding.${code}`),
  ...categoryCodes.map((code) => `cat.${code}.other`),
  ...levels.flatMap((level) => [`sec.${level}`, `report.verdict.${level}`, `report.sub.${level}`]),
];

const english = stringTables.get("en")!;
const webRoot = fileURLToPath(new URL("../..", import.meta.url));
const englishKeys = Object.keys(english);
// A language's own plural forms ("few", "many") answer to English's "other" form.
const englishOf = (key: string): string =>
  english[key] ?? english[key.replace(/\.(zero|one|two|few|many)$/, ".other")] ?? "";
const placeholderNames = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe("the English table", () => {
  it("carries every key, including each one the other tables leave out", () => {
    // The vocabularies the page composes keys from.
    expect(findingCodes).toHaveLength(36);
    expect(categoryCodes).toHaveLength(12);
    for (const key of englishFallbackKeys) expect(englishKeys).toContain(key);
  });
});

describe("the language list", () => {
  it("names the twelve tables in menu order, two of them reviewed", () => {
    expect(languages.map((l) => l.code)).toEqual([
      "en",
      "ko",
      "ja",
      "zh-CN",
      "de",
      "fr",
      "es",
      "pt-BR",
      "it",
      "ru",
      "tr",
      "id",
    ]);
    expect([...stringTables.keys()].sort()).toEqual(languages.map((l) => l.code).sort());
    expect([...reviewedLanguages].sort()).toEqual(["en", "ko"]);
  });
});

describe.each(languages.map((l) => l.code))("the %s table", (code) => {
  const table = stringTables.get(code)!;
  const entries = Object.entries(table);

  it("holds every key the page's code uses, less the keys it may leave to English", () => {
    const problems = stringProblems(pageSources(webRoot)).filter((p) => p.startsWith(`${code}: `));
    expect(problems).toEqual([]);
  });

  it("holds no key that English lacks, and every plural form its language needs once it has one", () => {
    expect(Object.keys(table).filter((key) => englishOf(key) === "")).toEqual([]);
    if (!reviewedLanguages.has(code)) {
      expect(Object.keys(table).filter((key) => englishFallbackKeys.has(key))).toEqual([]);
    }
  });

  it("uses the English placeholder names, each once", () => {
    for (const [key, text] of entries) {
      expect(placeholderNames(text), key).toEqual(placeholderNames(englishOf(key)));
    }
  });

  it("holds plain, non-empty text without markup or stray braces", () => {
    for (const [key, text] of entries) {
      expect(text.trim(), key).not.toBe("");
      expect(text, key).toBe(text.trim());
      expect(text, key).not.toMatch(/<\/?[a-z!]|&#?\w+;/i);
      expect(text.replace(/\{\w+\}/g, ""), key).not.toMatch(/[{}]/);
    }
  });

  it("labels all 36 findings, 12 categories and 3 verdicts itself", () => {
    for (const key of composedKeys) expect(Object.hasOwn(table, key), key).toBe(true);
  });

  it("keeps the product name and the leading emoji where English has them", () => {
    for (const [key, text] of entries) {
      if (englishOf(key).includes("Veskar")) expect(text, key).toContain("Veskar");
      const emoji = /^\p{Extended_Pictographic}\uFE0F?/u.exec(englishOf(key));
      if (emoji) expect(text.startsWith(emoji[0]), key).toBe(true);
    }
  });
});

describe("the string check the build runs", () => {
  const tables = new Map<string, Record<string, string>>([
    ["en", { "a.one": "x", "n.one": "{n} file", "n.other": "{n} files", "compress.nav": "Compress" }],
    ["ko", { "a.one": "x", "n.other": "{n}", "compress.nav": "압축" }],
    ["de", { "n.one": "{n} Datei", "n.other": "{n} Dateien" }],
    ["ru", { "a.one": "x", "n.one": "{n} файл", "n.other": "{n} файла" }],
  ]);
  const reviewed = new Set(["en", "ko"]);
  const check = (code: string) =>
    coverageProblems(tables, reviewed, usedKeys([{ file: "src/x.ts", text: code }], tables.get("en")!)).filter(
      (p) => !/"(finding|sec|report|size|cat)\./.test(p),
    );

  it.each<[string, string, string[]]>([
    ["a key a table lacks", 'translate("a.one")', ['de: no text for "a.one"']],
    ["a key only English may hold", 'translate("compress.nav")', []],
    ["a key English lacks", 'translate("no.such")', ['en: no text for "no.such"']],
    ["a key named in a table of keys", 'const reasons = [{ key: "a.one" }];', ['de: no text for "a.one"']],
    ["a marked element", '<b data-i18n="a.one"></b>', ['de: no text for "a.one"']],
    [
      "a counted key with only some of its language's forms",
      'translateCount("n", 2)',
      ['ru: no text for "n.many"', 'ru: no text for "n.few"'],
    ],
    [
      "a composed key of a family the check does not know",
      "translate(`act.${why}`)",
      ["key family unknown to the string check: src/x.ts: translate(`act.${…}`)"],
    ],
  ])("reports %s", (_name, code, expected) => {
    expect(check(code)).toEqual(expected);
  });

  it("asks each language for the plural forms whole counts reach", () => {
    expect([...countCategories("ru")].sort()).toEqual(["few", "many", "one", "other"]);
    expect(countCategories("ja")).toEqual(["other"]);
    expect([...countCategories("en")].sort()).toEqual(["one", "other"]);
  });
});
