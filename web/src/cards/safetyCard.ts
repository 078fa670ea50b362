// The safety card: verdict badge, findings and the blocked note.
import { translate } from "../i18n";
import { translateCount } from "../i18n/plural";
import { pageState } from "../page/state";
import { byId, makeElement } from "../views/dom";
import { renderFindings } from "./findings";

export function renderSafetyCard(): void {
  const inspection = pageState.currentInspection;
  if (!inspection) return;
  const head = makeElement("div", "sec-head");
  head.append(
    makeElement("h2", undefined, translate("sec.title")),
    makeElement("span", `badge ${inspection.level}`, translate(`sec.${inspection.level}`)),
  );
  const card = byId("security");
  card.replaceChildren(head);
  if (!inspection.findings.length) card.append(makeElement("p", "muted", translate("sec.clean")));
  card.append(renderFindings(inspection.findings));
  // Distinct blocked raw paths: can exceed the tagged rows (folders and links of the ZIP directory).
  if (inspection.blocked.length) {
    card.append(makeElement("p", "blocked-note", translateCount("sec.blocked", inspection.blocked.length)));
  }
}
