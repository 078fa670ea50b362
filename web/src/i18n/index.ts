// Localisation: twelve string tables, the current language and every lookup into them.
export type { LanguageInfo, StringTable } from "./types";
export { languages, reviewedLanguages, stringTables } from "./languages";
export {
  chooseLanguage,
  currentLanguage,
  detectLanguage,
  findingLabel,
  formatNumber,
  isMachineTranslated,
  normalizeLanguage,
  setLanguage,
  translate,
} from "./translate";
export type { LanguageSources } from "./translate";
export { applyStaticText, fillLanguageMenu } from "./static-text";
