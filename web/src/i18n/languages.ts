// The twelve languages, their tables, and which of them people have reviewed.
import type { LanguageInfo, StringTable } from "./types";
import en from "./en";
import ko from "./ko";
import ja from "./ja";
import zhCN from "./zh-CN";
import de from "./de";
import fr from "./fr";
import es from "./es";
import ptBR from "./pt-BR";
import itTable from "./it";
import ru from "./ru";
import tr from "./tr";
import id from "./id";

/** Menu order. */
export const languages: readonly LanguageInfo[] = [
  { code: "en", name: "English" },
  { code: "ko", name: "한국어" },
  { code: "ja", name: "日本語" },
  { code: "zh-CN", name: "简体中文" },
  { code: "de", name: "Deutsch" },
  { code: "fr", name: "Français" },
  { code: "es", name: "Español" },
  { code: "pt-BR", name: "Português (Brasil)" },
  { code: "it", name: "Italiano" },
  { code: "ru", name: "Русский" },
  { code: "tr", name: "Türkçe" },
  { code: "id", name: "Bahasa Indonesia" },
];

// A Map, so that a code taken from the address bar can never reach an Object prototype member.
export const stringTables: ReadonlyMap<string, StringTable> = new Map([
  ["en", en],
  ["ko", ko],
  ["ja", ja],
  ["zh-CN", zhCN],
  ["de", de],
  ["fr", fr],
  ["es", es],
  ["pt-BR", ptBR],
  ["it", itTable],
  ["ru", ru],
  ["tr", tr],
  ["id", id],
]);

/** Shown without the machine-translation badge. */
export const reviewedLanguages: ReadonlySet<string> = new Set(["en", "ko"]);

export const englishTable: StringTable = en;
