// Counted texts: one form per plural category of the language ("act.written.one",
// "act.written.other", and "few"/"many" where the language has them), chosen by Intl.PluralRules.
import { englishTable, stringTables } from "./languages";
import { currentLanguage, formatNumber, translate } from "./translate";

/** The plural categories there are; a table carries the ones its language uses. */
export const pluralCategories = ["zero", "one", "two", "few", "many", "other"] as const;

const rules = new Map<string, Intl.PluralRules>();
function categoryOf(language: string, n: number): string {
  let rule = rules.get(language);
  if (!rule) {
    rule = new Intl.PluralRules(language);
    rules.set(language, rule);
  }
  return rule.select(n);
}

/**
 * The form of `key` for the count `n` in the current language, with {n} written through
 * `formatNumber` and the other placeholders from `values`. A table that lacks the category the
 * count falls in gives its "other" form; a table without the key gives English's form.
 */
export function translateCount(key: string, n: number, values: Readonly<Record<string, unknown>> = {}): string {
  const language = currentLanguage();
  const table = stringTables.get(language) ?? englishTable;
  const filled = { ...values, n: formatNumber(n) };
  for (const form of [`${key}.${categoryOf(language, n)}`, `${key}.other`]) {
    if (Object.hasOwn(table, form)) return translate(form, filled);
  }
  const english = `${key}.${categoryOf("en", n)}`;
  return translate(Object.hasOwn(englishTable, english) ? english : `${key}.other`, filled);
}
