// The views the router draws, handed to it at start-up so the router imports none of them.
import { renderAdSlots } from "./ads/render";
import { renderBench } from "./bench/view";
import { renderResult } from "./cards/result";
import { resetApp } from "./intake/openFlow";
import { pageState } from "./page/state";
import { decodeReport } from "./share/report";
import { renderReport } from "./share/view";
import { onViewShown, showView, useViews } from "./views/router";

export function installViews(): void {
  // The sponsored slots follow every switch of view.
  onViewShown(renderAdSlots);
  useViews({
    report(encoded) {
      const report = decodeReport(encoded);
      if (!report) return false;
      showView("report");
      renderReport(report, resetApp);
      return true;
    },
    bench() {
      showView("bench");
      void renderBench(resetApp);
    },
    result() {
      if (!pageState.currentSummary) return false;
      showView("result");
      renderResult();
      return true;
    },
  });
}
