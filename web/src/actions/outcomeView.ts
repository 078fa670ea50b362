// The closing words of an extraction: how many files were written, how many entries the safety
// check blocked, how many failed, and a list naming each failed entry with its reason.
import { formatNumber, translate } from "../i18n/translate";
import { translateCount } from "../i18n/plural";
import { byId, makeElement, showStatus } from "../views/dom";
import { nameElement } from "../views/names";
import type { EntryFailure, FailureReason } from "./outcomes";

/** Rows of the failed list; the rest are counted under it. */
const shownFailures = 200;

export interface ExtractionOutcome {
  written: number;
  /** Entries left out as unsafe: the safety card's blocked count, and names that could climb out. */
  blocked: number;
  failed: readonly EntryFailure[];
  failedCount: number;
  cancelled: boolean;
  stopped: FailureReason | null;
}

const reasonKeys: Readonly<Record<FailureReason, string>> = {
  damaged: "act.why.damaged",
  password: "act.why.password",
  unsupported: "act.why.unsupported",
  disk: "act.why.disk",
  other: "act.why.unreadable",
};

export function reasonText(reason: FailureReason): string {
  return translate(reasonKeys[reason]);
}

export function outcomeText(outcome: ExtractionOutcome): string {
  const parts = outcome.cancelled
    ? [translateCount("act.cancelledWritten", outcome.written)]
    : [translateCount("act.written", outcome.written), translateCount("act.skipped", outcome.blocked)];
  if (outcome.stopped) parts.push(translate("act.stopped"), reasonText(outcome.stopped));
  if (outcome.failedCount > 0) parts.push(translateCount("act.failedCount", outcome.failedCount));
  return parts.join(" ");
}

/** Shows the outcome in the status line and the failed list, and brings both into view. */
export function showOutcome(outcome: ExtractionOutcome): void {
  showStatus(outcomeText(outcome));
  const list = byId("failed-list");
  const rows = outcome.failed.slice(0, shownFailures).map((failure) => {
    const row = makeElement("li");
    // The name is the archive's: shown as text, its hidden characters made visible.
    row.append(
      nameElement(failure.path, "failed-name"),
      " — ",
      makeElement("span", "failed-why", reasonText(failure.reason)),
    );
    return row;
  });
  const more = outcome.failedCount - rows.length;
  if (more > 0) rows.push(makeElement("li", "muted", translate("list.more", { n: formatNumber(more) })));
  list.replaceChildren(...rows);
  list.hidden = rows.length === 0;
  bringIntoView();
}

/** The status line (and its list) where the user can see it, clear of the progress line. */
export function bringIntoView(): void {
  const list = byId("failed-list");
  if (!list.hidden) list.scrollIntoView?.({ block: "nearest" });
  byId("status").scrollIntoView?.({ block: "nearest" });
}
