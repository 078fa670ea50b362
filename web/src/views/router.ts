// The four views and the router that picks one from the address fragment and the page state.
import { renderAdSlots } from "../ads/render";
import { renderBench } from "../bench/view";
import { renderResult } from "../cards/result";
import { decodeReport } from "../share/report";
import { renderReport } from "../share/view";
import { pageState } from "../intake/state";
import { byId } from "./dom";

export type ViewName = "intro" | "result" | "report" | "bench";

const views: readonly ViewName[] = ["intro", "result", "report", "bench"];

/** Shows exactly the named view's section; the landing goes with the intro only. */
export function showView(view: ViewName): void {
  for (const name of views) byId(name).hidden = name !== view;
  byId("landing").hidden = view !== "intro";
  renderAdSlots(view);
}

/** Shows and fills the view the fragment and the page state call for. */
export function route(): void {
  const hash = location.hash;
  // A link that does not decode to a valid report routes like none (and keeps its fragment).
  const report = hash.startsWith("#r=") ? decodeReport(hash.slice(3)) : null;
  if (report) {
    showView("report");
    renderReport(report);
    return;
  }
  if (hash === "#benchmark") {
    showView("bench");
    void renderBench();
    return;
  }
  if (pageState.currentSummary) {
    showView("result");
    renderResult();
  } else {
    showView("intro");
  }
}
