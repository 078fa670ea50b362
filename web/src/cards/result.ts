// The result view, drawn again from the page state on every route.
import { renderPreview } from "../preview/render";
import { renderListing } from "./entryList";
import { renderSafetyCard } from "./safetyCard";
import { renderSummaryCard } from "./summaryCard";

export function renderResult(): void {
  renderSummaryCard();
  renderSafetyCard();
  renderListing();
  void renderPreview();
}
