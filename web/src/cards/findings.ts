// Builders shared by the safety card and the shared-report view: the findings list and the
// category chips.
import type { FileCategory } from "../core/summary";
import { findingLabel, formatNumber, translate } from "../i18n";
import { translateCount } from "../i18n/plural";
import { makeElement } from "../views/dom";
import { nameElement } from "../views/names";

/** A finding as these builders need it; a shared report's findings carry no message or samples. */
export interface ShownFinding {
  code: string;
  severity: string;
  count: number;
  message?: string;
  samples?: readonly string[];
}

/** Samples shown per finding (the record keeps up to 20). */
const shownSamples = 3;

export function renderFindings(findings: readonly ShownFinding[]): HTMLUListElement {
  const list = makeElement("ul", "findings");
  for (const finding of findings) {
    const item = makeElement("li", `finding ${finding.severity}`);
    item.append(
      makeElement("span", "dot"),
      // A code without a label falls back to the message, or to the code itself when there is none.
      makeElement("b", undefined, findingLabel(finding.code, finding.message ?? finding.code)),
      makeElement("span", "count", finding.count > 1 ? `×${formatNumber(finding.count)}` : ""),
    );
    if (finding.samples?.length) {
      // Each sample in its own isolate: a name cannot pull its neighbours into its direction.
      const samples = makeElement("code", "samples");
      finding.samples.slice(0, shownSamples).forEach((sample, i) => {
        if (i > 0) samples.append(", ");
        samples.append(nameElement(sample));
      });
      item.append(samples);
    }
    list.append(item);
  }
  return list;
}

/** Chips of [category, count], largest count first; equal counts keep their order. */
export function renderCategoryChips(pairs: readonly (readonly [FileCategory | string, number])[]): HTMLDivElement {
  const chips = makeElement("div", "chips");
  const sorted = [...pairs].sort((a, b) => b[1] - a[1]);
  for (const [category, count] of sorted) {
    const chip = makeElement("span", "chip");
    chip.append(
      makeElement("span", `ico cat-${category}`),
      translate("sum.cat", { n: formatNumber(count), cat: translateCount(`cat.${category}`, count) }),
    );
    chips.append(chip);
  }
  return chips;
}
