// The shared-report view: the verdict of somebody else's archive, told from the link alone.
// Every value from the link goes in as text.
import type { VerdictLevel } from "../core/findings";
import { renderCategoryChips, renderFindings } from "../cards/findings";
import { translateCount } from "../i18n/plural";
import { formatByteSize } from "../i18n/size";
import { translate } from "../i18n/translate";
import { byId, makeButton, makeElement } from "../views/dom";
import { nameElement } from "../views/names";
import type { ShareReport } from "./report";

const verdictIcons: ReadonlyMap<VerdictLevel, string> = new Map([
  ["safe", "✓"],
  ["caution", "!"],
  ["danger", "⚠"],
]);

export function renderVerdict(level: VerdictLevel): HTMLElement {
  const block = makeElement("div", `verdict ${level}`);
  const text = makeElement("div", "verdict-text");
  text.append(
    makeElement("h2", "", translate(`report.verdict.${level}`)),
    makeElement("p", "", translate(`report.sub.${level}`)),
  );
  block.append(makeElement("div", "verdict-ico", verdictIcons.get(level) ?? ""), text);
  return block;
}

function summaryLine(report: ShareReport): string {
  let line = `${translateCount("sum.files", report.files)} · ${translate("sum.unpacked", { size: formatByteSize(report.size) })}`;
  if (report.type !== null) line += ` · ${report.type.toUpperCase()}`;
  return line;
}

export function renderReport(report: ShareReport, onStart: () => void): void {
  const card = byId("report-card");
  card.replaceChildren(makeElement("h2", "", translate("report.title")));
  if (report.name) {
    const name = makeElement("p", "archive-name");
    name.append(nameElement(report.name));
    card.append(name);
  }
  card.append(renderVerdict(report.level), makeElement("p", "one-line", summaryLine(report)));

  const cats = Object.entries(report.cats);
  if (cats.length > 0) {
    card.append(makeElement("p", "sub-label", translate("report.contents")), renderCategoryChips(cats));
  }
  if (report.findings.length > 0) {
    // The code is its own fallback: a code outside the known vocabulary shows as it is.
    const findings = report.findings.map(([code, count, severity]) => ({ code, count, severity, message: code }));
    card.append(makeElement("p", "sub-label", translate("sec.title")), renderFindings(findings));
  }
  if (report.blocked > 0) {
    card.append(makeElement("p", "blocked-note", translateCount("sec.blocked", report.blocked)));
  }

  const by = makeElement("div", "report-by");
  by.append(makeElement("span", "logo"), translate("report.by"));
  const actions = makeElement("div", "report-actions");
  actions.append(makeButton(translate("report.cta"), "btn primary", onStart));
  card.append(by, actions);
}
