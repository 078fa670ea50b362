// The current language, its detection and storage, and every lookup the page makes through it.
import { englishTable, reviewedLanguages, stringTables } from "./languages";

const storageKey = "mrl-lang";
let current = "en";

/** The code of the current language; "en" until the page sets one. */
export function currentLanguage(): string {
  return current;
}

/** True while the current language is one nobody has reviewed (the badge then shows). */
export function isMachineTranslated(): boolean {
  return !reviewedLanguages.has(current);
}

/** Makes a language current and remembers it; anything but an exact table code selects English. */
export function setLanguage(code: string): void {
  current = stringTables.has(code) ? code : "en";
  try {
    globalThis.localStorage?.setItem(storageKey, current);
  } catch {
    // Storage disabled, full or refused: the choice is simply not remembered.
  }
}

/** Maps a language tag to one of the table codes, or null. Only "-" separates subtags. */
export function normalizeLanguage(tag: string | null | undefined): string | null {
  if (!tag) return null;
  if (stringTables.has(tag)) return tag;
  const primary = tag.toLowerCase().split("-", 1)[0];
  // Every Chinese tag reads as Simplified Chinese, every Portuguese tag as Brazilian Portuguese.
  if (primary === "zh") return "zh-CN";
  if (primary === "pt") return "pt-BR";
  return stringTables.has(primary) ? primary : null;
}

/** Where a start language may come from, in the order they are tried after the query. */
export interface LanguageSources {
  /** The first `lang` parameter of the page address, decoded; null when absent. */
  readonly query: string | null;
  /** The stored choice; null when absent or unreadable. */
  readonly stored: string | null;
  /** The browser's preferred languages, in its order. */
  readonly browser: readonly string[];
}

/** The first source that normalises to a table code, else "en". */
export function chooseLanguage(sources: LanguageSources): string {
  for (const tag of [sources.query, sources.stored, ...sources.browser]) {
    const code = normalizeLanguage(tag);
    if (code !== null) return code;
  }
  return "en";
}

/** The language to start with, from the address, storage and browser; changes nothing. */
export function detectLanguage(): string {
  return chooseLanguage({ query: queryLanguage(), stored: storedLanguage(), browser: browserLanguages() });
}

function queryLanguage(): string | null {
  if (typeof location === "undefined") return null;
  return new URLSearchParams(location.search).get("lang");
}

function storedLanguage(): string | null {
  try {
    return globalThis.localStorage?.getItem(storageKey) ?? null;
  } catch {
    return null; // even touching localStorage throws when the browser blocks site data
  }
}

function browserLanguages(): readonly string[] {
  if (typeof navigator === "undefined") return [];
  if (navigator.languages?.length) return navigator.languages;
  return navigator.language ? [navigator.language] : [];
}

// Own properties only: a key such as "toString" must not reach Object.prototype.
function lookup(key: string): string | undefined {
  const table = stringTables.get(current) ?? englishTable;
  if (Object.hasOwn(table, key)) return table[key];
  if (Object.hasOwn(englishTable, key)) return englishTable[key];
  return undefined;
}

// Without the u flag \w is ASCII letters, digits and "_".
const placeholder = /\{(\w+)\}/g;

/**
 * The key's text in the current language, else English, else the key itself, with every {name}
 * replaced in one left-to-right pass by the named value (missing or null gives "").
 */
export function translate(key: string, values: Readonly<Record<string, unknown>> = {}): string {
  const text = lookup(key) ?? key;
  return text.replace(placeholder, (_match, name: string) => {
    const value = Object.hasOwn(values, name) ? values[name] : undefined;
    return value === undefined || value === null ? "" : String(value);
  });
}

/** The label of a finding code, else the fallback unchanged. */
export function findingLabel(code: string, fallback: string): string {
  return lookup(`finding.${code}`) ?? fallback;
}

/** A number written with the current language's digit grouping and decimal mark. */
export function formatNumber(value: number): string {
  return numberFormat(current).format(value);
}

// Making a number format costs far more than using one: one per language and set of options.
const numberFormats = new Map<string, Intl.NumberFormat>();

/** The number format of a language with these options, made once. */
export function numberFormat(language: string, options: Intl.NumberFormatOptions = {}): Intl.NumberFormat {
  const key = `${language} ${JSON.stringify(options)}`;
  let format = numberFormats.get(key);
  if (!format) {
    format = new Intl.NumberFormat(language, options);
    numberFormats.set(key, format);
  }
  return format;
}
