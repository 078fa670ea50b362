// Byte counts in the current language: its decimal mark and its names of the units.
import { sizeParts } from "../core/listing";
import { currentLanguage, numberFormat, translate } from "./translate";

/** The size as the shared size rule writes it, with the language's decimal mark and unit ("1,5 Ko", "2,0 МБ"). */
export function formatByteSize(bytes: number): string {
  const { value, unit, digits } = sizeParts(bytes);
  // No grouping: the rule never shows more than four digits, as "1023 KB".
  const n = numberFormat(currentLanguage(), {
    minimumFractionDigits: digits,
    maximumFractionDigits: digits,
    useGrouping: false,
  }).format(value);
  return translate(`size.${unit}`, { n });
}
