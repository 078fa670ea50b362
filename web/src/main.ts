// The page script: start-up statements, then startApp wires every control and routes once.
// The router gets its views from viewTable.ts; nothing imports this module.
import { extractToFolder } from "./actions/extract";
import { setupCompressMode } from "./compress/mode";
import { archiveEngine } from "./engine";
import { applyStaticText, detectLanguage, fillLanguageMenu, setLanguage } from "./i18n";
import { renderListing } from "./cards/entryList";
import { showFirstRunNotice } from "./firstrun/notice";
import { resetApp, useEngine } from "./intake/openFlow";
import { shellGlobal, wireIntake } from "./intake/wiring";
import { byId, redrawStatus } from "./views/dom";
import { route } from "./views/router";
import { installViews } from "./viewTable";
import { fillLandingStats } from "./landing/stats";
import { showPublishedDownloads } from "./landing/downloads";
import { setupShareName, shareReport } from "./share/share";

/** Registers the web site's offline cache; only over https, never loudly. */
export function registerOfflineCache(): void {
  if (!("serviceWorker" in navigator) || location.protocol !== "https:") return;
  window.addEventListener("load", () => {
    navigator.serviceWorker.register("/sw.js").catch(() => undefined);
  });
}

export function startApp(): void {
  setLanguage(detectLanguage());
  installViews();
  fillLanguageMenu(() => {
    fillLandingStats();
    redrawStatus();
    route();
  });
  applyStaticText();
  fillLandingStats();
  showPublishedDownloads(document);
  setupCompressMode();
  showFirstRunNotice();
  wireIntake();
  byId("dl-web").addEventListener("click", () => {
    byId("intro").scrollIntoView({ behavior: "smooth", block: "start" });
    byId("drop").focus({ preventScroll: true }); // the smooth scroll above brings it into view
  });
  byId("filter").addEventListener("input", renderListing);
  byId("extract").addEventListener("click", () => void extractToFolder());
  byId("share").addEventListener("click", () => void shareReport());
  setupShareName();
  byId("reset").addEventListener("click", resetApp);
  window.addEventListener("hashchange", route);
  route();
}

archiveEngine.init({
  workerUrl: new URL("worker-bundle.js", document.baseURI).href,
  engineUrl: new URL("libarchive.wasm", document.baseURI).href,
});
// The engine of the first archive loads while the page waits for one.
void archiveEngine.prestart();
useEngine(archiveEngine);
if (shellGlobal()) document.body.classList.add("app");
registerOfflineCache();
startApp();
