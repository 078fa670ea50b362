// The four views and the router that picks one from the address fragment and the page state.
import { renderResult } from "../cards/result";
import { pageState } from "../intake/state";
import { byId } from "./dom";

export type ViewName = "intro" | "result" | "report" | "bench";

const views: readonly ViewName[] = ["intro", "result", "report", "bench"];

/** Shows exactly the named view's section; the landing goes with the intro only. */
export function showView(view: ViewName): void {
  for (const name of views) byId(name).hidden = name !== view;
  byId("landing").hidden = view !== "intro";
  // Sponsored slots: renderAdSlots(view) is called here once the slots module lands.
}

/** Shows and fills the view the fragment and the page state call for. */
export function route(): void {
  const hash = location.hash;
  // Shared report: when hash starts with "#r=" and decodeReport(hash.slice(3)) gives a report,
  // showView("report"), renderReport(report) and return (sharing module). Until then such a
  // fragment routes like none.
  if (hash === "#benchmark") {
    showView("bench");
    // renderBench() (benchmark module) fills the view here, not awaited.
    return;
  }
  if (pageState.currentSummary) {
    showView("result");
    renderResult();
  } else {
    showView("intro");
  }
}
