// The summary card: archive name, counts, category chips, the repair banner and the hints.
import { downloadRepairedZip } from "../actions/repairedZip";
import { encodingLabel } from "../core/repairHandoff";
import { translate } from "../i18n";
import { translateCount } from "../i18n/plural";
import { formatByteSize } from "../i18n/size";
import { pageState } from "../page/state";
import { byId, makeButton, makeElement } from "../views/dom";
import { appendWithName, nameElement } from "../views/names";
import { renderCategoryChips } from "./findings";

export function renderSummaryCard(): void {
  const summary = pageState.currentSummary;
  if (!summary) return;
  const card = byId("summary");
  card.replaceChildren(
    withChild(makeElement("h2", "archive-name"), nameElement(pageState.currentArchiveName)),
    makeElement(
      "p",
      "one-line",
      `${translateCount("sum.files", summary.files)} · ${translate("sum.unpacked", { size: formatByteSize(summary.totalSize) })}`,
    ),
    renderCategoryChips([...summary.byCategory].map(([category, stat]) => [category, stat.count] as const)),
  );
  const { repairState } = pageState;
  if (repairState) {
    const banner = makeElement("div", "fix-banner");
    banner.append(
      makeElement("p", undefined, translate("fix.banner", { encoding: encodingLabel(repairState.encoding) })),
      makeButton(translate("fix.download"), "btn primary", () => void downloadRepairedZip()),
    );
    card.append(banner);
  }
  // The folder is a name from the archive (or made from the archive's name).
  const hint = makeElement("p", "hint");
  if (summary.extractionHint === "as-is") {
    appendWithName(hint, (folder) => translate("sum.asIs", { folder }), summary.singleRootFolder ?? "");
  } else {
    appendWithName(hint, (folder) => translate("sum.into", { folder }), summary.suggestedFolder);
  }
  card.append(hint);
  if (summary.encryptedFiles !== 0) card.append(makeElement("p", "hint", translate("sum.encrypted")));
  if (summary.undecryptable) card.append(makeElement("p", "hint", translate("sum.undecryptable")));
  if (summary.projects.length) {
    card.append(makeElement("p", "hint", translate("sum.projects", { list: summary.projects.join(", ") })));
  }
}

function withChild<T extends HTMLElement>(parent: T, child: Node): T {
  parent.append(child);
  return parent;
}
