import { describe, expect, it } from "vitest";
import { findingCodes } from "../../src/core/findings";
import { fileCategories } from "../../src/core/summary";
import { languages, reviewedLanguages, stringTables } from "../../src/i18n";

// Keys only English and Korean carry; the ten machine-translated tables show them in English.
const reviewedOnly = new Set([
  "land.dl.app.soon",
  "land.dl.app.portable",
  "signbar",
  "cap.zip.t",
  "cap.zip.b",
  "cap.unzip.t",
  "cap.unzip.b",
  "cap.default.t",
  "cap.default.b",
  "hook.eyebrow",
  "hook.title",
  "hook.sub",
  "hook.s1",
  "hook.s2",
  "hook.s3",
  "hook.cta",
  "hook.note",
  "adv.eyebrow",
  "adv.title",
  "adv.sub",
  "adv.1.t",
  "adv.1.b",
  "adv.2.t",
  "adv.2.b",
  "adv.3.t",
  "adv.3.b",
  "adv.4.t",
  "adv.4.b",
  "clients.nav",
  "updates.title",
  "updates.deployed",
  "updates.note",
  "updates.e1",
  "updates.e2",
  "updates.e3",
  "updates.e4",
  "meta.keywords",
  "firstrun.title",
  "firstrun.body",
  "firstrun.set",
  "firstrun.body.linux",
  "firstrun.set.linux",
  "firstrun.dismiss",
  "appfoot.contact",
  "appfoot.ai",
  "compress.nav",
  "compress.title",
  "compress.pick",
  "compress.pickFolder",
  "compress.drop",
  "compress.count",
  "compress.make",
  "compress.clear",
  "compress.working",
  "compress.local",
  "compress.tooBig",
  "mode.inspect",
  "act.progressBytes",
  "act.cancel",
  "act.cancelled",
  "act.failed",
  "open.progress",
]);

const levels = ["safe", "caution", "danger"];
const categoryCodes: readonly string[] = fileCategories;
// Keys the page composes at run time: they must never fall back to English.
const composedKeys = [
  ...findingCodes.map((code) => `finding.${code}`),
  ...categoryCodes.map((code) => `cat.${code}`),
  ...levels.flatMap((level) => [`sec.${level}`, `report.verdict.${level}`, `report.sub.${level}`]),
];

const english = stringTables.get("en")!;
const englishKeys = Object.keys(english);

// Counted texts: English has a "one" and an "other" form; each table carries exactly the forms
// its language's plural rules use.
const pluralForms = /\.(?:zero|one|two|few|many|other)$/;
const countedKeys = new Set(
  englishKeys
    .filter((key) => key.endsWith(".one") && Object.hasOwn(english, key.replace(/\.one$/, ".other")))
    .map((key) => key.replace(/\.one$/, "")),
);
const countedBase = (key: string) => {
  const base = key.replace(pluralForms, "");
  return base !== key && countedKeys.has(base) ? base : null;
};
/** The keys a table of this language must carry, counted texts in the language's own forms. */
function keysFor(code: string, keys: readonly string[]): string[] {
  const forms = new Intl.PluralRules(code).resolvedOptions().pluralCategories;
  const out = new Set<string>();
  for (const key of keys) {
    const base = countedBase(key);
    if (base === null) out.add(key);
    else for (const form of forms) out.add(`${base}.${form}`);
  }
  return [...out];
}
const placeholderNames = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe("the English table", () => {
  it("carries every key, including each one the other tables leave out", () => {
    // The vocabularies the page composes keys from.
    expect(findingCodes).toHaveLength(36);
    expect(categoryCodes).toHaveLength(12);
    expect(englishKeys).toHaveLength(275);
    for (const key of reviewedOnly) expect(englishKeys).toContain(key);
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

  it("carries exactly the keys of its language", () => {
    const expected = reviewedLanguages.has(code) ? englishKeys : englishKeys.filter((k) => !reviewedOnly.has(k));
    expect(Object.keys(table).sort()).toEqual(keysFor(code, expected).sort());
  });

  it("uses the English placeholder names, each once", () => {
    for (const [key, text] of entries) {
      const base = countedBase(key);
      expect(placeholderNames(text), key).toEqual(placeholderNames(english[base === null ? key : `${base}.other`]));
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
      const source = english[key] ?? english[`${countedBase(key)}.other`];
      if (source.includes("Veskar")) expect(text, key).toContain("Veskar");
      const emoji = /^\p{Extended_Pictographic}\uFE0F?/u.exec(source);
      if (emoji) expect(text.startsWith(emoji[0]), key).toBe(true);
    }
  });
});
