// Which string keys the page's code uses, and which of them a table lacks. The build stops on any
// gap, so a key added to English alone never reaches a language as English text by accident.
import { findingCodes } from "../core/findings";
import { fileCategories } from "../core/summary";
import { englishTable, reviewedLanguages, stringTables } from "./languages";
import type { StringTable } from "./types";

/** Keys only English and Korean carry: the machine-translated tables show them in English. */
export const englishFallbackKeys: ReadonlySet<string> = new Set([
  "land.dl.app.soon",
  "land.dl.app.portable",
  "signbar",
  "cap.zip.t",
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
  "mode.inspect",
]);

/** A file of the page's code (or its HTML) and its text. */
export interface SourceText {
  readonly file: string;
  readonly text: string;
}

export interface UsedKeys {
  /** Keys looked up by their full name. */
  readonly plain: ReadonlySet<string>;
  /** Counted keys: each stands for its plural forms (the key, a dot and a plural category). */
  readonly counted: ReadonlySet<string>;
  /** Key prefixes composed at run time that no family below accounts for. */
  readonly unknownFamilies: readonly string[];
}

const levels = ["safe", "caution", "danger"];
const sizeUnitNames = ["B", "KB", "MB", "GB", "TB"];

// Prefixes the page completes at run time, and the endings it completes them with.
const plainFamilies: ReadonlyMap<string, readonly string[]> = new Map([
  ["finding.", findingCodes],
  ["sec.", levels],
  ["report.verdict.", levels],
  ["report.sub.", levels],
  ["size.", sizeUnitNames],
]);
const countedFamilies: ReadonlyMap<string, readonly string[]> = new Map([["cat.", fileCategories]]);

const lookupCall = /\b(translate|translateCount|findingLabel)\(\s*(?:"([^"\\]+)"|'([^'\\]+)'|`([^`$\\]*)(\$\{)?)/g;
const markAttribute = /\bdata-i18n(?:-placeholder)?="([^"]+)"/g;
const quoted = /"([a-z][\w-]*(?:\.[\w-]+)+)"/g;

/**
 * The keys the sources use: literal lookups, the marks of the HTML, composed families, and any
 * quoted text elsewhere in the code that names an English key (tables of keys, such as the open
 * errors' reasons).
 */
export function usedKeys(sources: readonly SourceText[], english: StringTable): UsedKeys {
  const plain = new Set<string>();
  const counted = new Set<string>();
  const unknownFamilies: string[] = [];
  for (const { file, text } of sources) {
    for (const m of text.matchAll(markAttribute)) plain.add(m[1]);
    for (const m of text.matchAll(lookupCall)) {
      const [, fn, double, single, template, composed] = m;
      const key = double ?? single ?? template;
      if (composed) {
        const families = fn === "translateCount" ? countedFamilies : plainFamilies;
        if (!families.has(key)) unknownFamilies.push(`${file}: ${fn}(\`${key}\${…}\`)`);
        continue;
      }
      if (fn === "translateCount") counted.add(key);
      else plain.add(fn === "findingLabel" ? `finding.${key}` : key);
    }
    // Keys named in comments are examples, not uses.
    const code = text.replace(/\/\*[\s\S]*?\*\/|^\s*\/\/.*$/gm, "");
    for (const m of code.matchAll(quoted)) {
      if (Object.hasOwn(english, m[1])) plain.add(m[1]);
      else if (Object.hasOwn(english, `${m[1]}.other`)) counted.add(m[1]);
    }
  }
  for (const [prefix, endings] of plainFamilies) for (const end of endings) plain.add(prefix + end);
  for (const [prefix, endings] of countedFamilies) for (const end of endings) counted.add(prefix + end);
  return { plain, counted, unknownFamilies };
}

/** The plural categories whole counts reach in a language ("other" always, as the fallback form). */
export function countCategories(language: string): readonly string[] {
  const rules = new Intl.PluralRules(language);
  const seen = new Set<string>(["other"]);
  for (let n = 0; n <= 1000; n++) seen.add(rules.select(n));
  return [...seen];
}

/**
 * Every gap, one line each: a used key that English lacks, or that a table lacks without being
 * one of the allowed fall-backs; a counted key without its "other" form, or with only some of the
 * forms its language needs; a composed key of a family this check does not know.
 */
export function coverageProblems(
  tables: ReadonlyMap<string, StringTable>,
  reviewed: ReadonlySet<string>,
  used: UsedKeys,
): string[] {
  const problems = [...used.unknownFamilies.map((where) => `key family unknown to the string check: ${where}`)];
  const english = tables.get("en") ?? {};
  for (const [language, table] of tables) {
    const mayFallBack = (key: string) => !reviewed.has(language) && englishFallbackKeys.has(key);
    for (const key of used.plain) {
      if (!Object.hasOwn(table, key) && !mayFallBack(key)) {
        problems.push(Object.hasOwn(english, key) ? `${language}: no text for "${key}"` : `en: no text for "${key}"`);
      }
    }
    const categories = countCategories(language);
    for (const key of used.counted) {
      const forms = Object.keys(table).filter((k) => k.startsWith(`${key}.`) && !k.slice(key.length + 1).includes("."));
      if (forms.length === 0 && mayFallBack(key)) continue;
      // A language whose text does not agree with the count may give its "other" form alone.
      const needed = forms.some((f) => !f.endsWith(".other")) ? categories : ["other"];
      for (const category of needed) {
        if (!Object.hasOwn(table, `${key}.${category}`)) problems.push(`${language}: no text for "${key}.${category}"`);
      }
    }
  }
  return [...new Set(problems)];
}

/** Every gap between the page's sources and the twelve tables. */
export function stringProblems(sources: readonly SourceText[]): string[] {
  return coverageProblems(stringTables, reviewedLanguages, usedKeys(sources, englishTable));
}
