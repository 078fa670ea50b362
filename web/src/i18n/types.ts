/** One entry of the language menu. */
export interface LanguageInfo {
  /** The code that keys the string tables, for example "zh-CN". */
  readonly code: string;
  /** The language's own name. */
  readonly name: string;
}

/** Texts of one language by dotted string key. Read with own-property lookups only. */
export type StringTable = Readonly<Record<string, string>>;
