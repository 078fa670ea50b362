// The page script: start-up statements, then startApp wires every control and routes once.
//
// Modules that land later hook in at the places marked below (each does nothing until then):
// compress mode in startApp, extract/share buttons in startApp, the shared-report and benchmark
// views in views/router.ts, sponsored slots in showView, the repaired-ZIP and single-entry
// downloads in cards/summaryCard.ts and preview/render.ts.
import { archiveEngine } from "./engine";
import { applyStaticText, detectLanguage, fillLanguageMenu, setLanguage } from "./i18n";
import { renderListing } from "./cards/entryList";
import { showFirstRunNotice } from "./firstrun/notice";
import { resetApp, useEngine } from "./intake/openFlow";
import { shellGlobal, wireIntake } from "./intake/wiring";
import { byId } from "./views/dom";
import { route } from "./views/router";

/** Registers the web site's offline cache; only over https, never loudly. */
export function registerOfflineCache(): void {
  if (!("serviceWorker" in navigator) || location.protocol !== "https:") return;
  window.addEventListener("load", () => {
    navigator.serviceWorker.register("/sw.js").catch(() => undefined);
  });
}

export function startApp(): void {
  setLanguage(detectLanguage());
  fillLanguageMenu(route);
  applyStaticText();
  // Compress mode: setupCompressMode() goes here.
  showFirstRunNotice();
  wireIntake();
  byId("dl-web").addEventListener("click", () => {
    byId("intro").scrollIntoView({ behavior: "smooth", block: "start" });
    byId("drop").focus({ preventScroll: true }); // the smooth scroll above brings it into view
  });
  byId("filter").addEventListener("input", renderListing);
  // Result actions: "extract" → extractToFolder() and "share" → shareReport(), not awaited, go here.
  byId("reset").addEventListener("click", resetApp);
  window.addEventListener("hashchange", route);
  route();
}

archiveEngine.init({ workerUrl: new URL("worker-bundle.js", document.baseURI).href });
useEngine(archiveEngine);
if (shellGlobal()) document.body.classList.add("app");
registerOfflineCache();
startApp();
