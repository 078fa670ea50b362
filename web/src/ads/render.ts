// The two sponsored slots of the main page: an ad network's unit, one house ad drawn by weight,
// or nothing (the slot stays hidden). The configuration is loaded once per page load; every
// showing of the intro or result view renders its slot again from scratch.
import { translate } from "../i18n";
import { siteSettings } from "../settings";
import { byId, makeElement } from "../views/dom";
import type { ViewName } from "../views/router";
import { defaultAdsConfig, loadAdsConfig, safeLink, type AdPlacement, type AdsConfig, type HouseAd } from "./config";

/** The network's loader script, on the loader host of the site settings. */
export const loaderPath = "/pagead/js/adsbygoogle.js";

let configLoad: Promise<AdsConfig> | null = null;
let loaderAdded = false;
// The one source of the house-ad draw's uniform number; tests replace it.
let uniform: () => number = () => Math.random();

/** Replaces the draw's source of uniform numbers in [0, 1). */
export function setAdRandomSource(source: () => number): void {
  uniform = source;
}

/** Fills the slot of the intro or result view; every other view leaves both slots alone. */
export function renderAdSlots(view: ViewName): void {
  if (view !== "intro" && view !== "result") return;
  // One request per page load; a failed load stays the default for the page's life.
  configLoad ??= loadAdsConfig().catch(() => defaultAdsConfig);
  void configLoad.then((config) => {
    const placement: AdPlacement = view === "intro" ? "landing" : "result";
    const slot = byId(`ad-${placement}`) as HTMLElement | null;
    if (slot) renderSlot(slot, placement, config, translate("ads.sponsored"));
  });
}

/** Empties the slot, then fills and shows it, or leaves it hidden. */
export function renderSlot(slot: HTMLElement, placement: AdPlacement, config: AdsConfig, label: string): void {
  slot.replaceChildren();
  slot.hidden = true;
  if (!config.enabled) return;
  const labelElement = makeElement("span", "ad-label", label);
  const { google } = config;
  const unitId = google.slots[placement];
  if (google.enabled && google.client && unitId) {
    loadAdNetworkScript(google.client);
    const unit = makeElement("ins", "adsbygoogle");
    unit.style.display = "block"; // through the style object: the page's policy ignores style attributes
    unit.setAttribute("data-ad-client", google.client);
    unit.setAttribute("data-ad-slot", unitId);
    unit.setAttribute("data-ad-format", "auto");
    unit.setAttribute("data-full-width-responsive", "true");
    slot.append(labelElement, unit);
    slot.hidden = false;
    try {
      const page = window as unknown as { adsbygoogle?: unknown[] };
      (page.adsbygoogle = page.adsbygoogle || []).push({});
    } catch {
      // the network's affair
    }
    return;
  }
  const ad = pickHouseAd(config, placement);
  if (!ad) return;
  const link = safeLink(ad.href);
  if (!link) return;
  // Operator texts from a file anyone with the site's storage can override: text only, never markup.
  const anchor = makeElement("a", "house-ad");
  anchor.href = link;
  anchor.target = "_blank";
  anchor.rel = "sponsored noopener noreferrer";
  anchor.append(labelElement, makeElement("strong", "", ad.title));
  if (ad.body) anchor.append(makeElement("span", "house-ad-body", ad.body));
  if (ad.cta) anchor.append(makeElement("span", "house-ad-cta", ad.cta));
  slot.append(anchor);
  slot.hidden = false;
}

/** One house ad for the placement, drawn by weight; null when none can show there. */
export function pickHouseAd(config: AdsConfig, placement: AdPlacement): HouseAd | null {
  const candidates = config.house.filter(
    (ad) => ad.enabled && ad.placements.includes(placement) && ad.title !== "" && safeLink(ad.href) !== null,
  );
  if (candidates.length === 0) return null;
  let total = 0;
  for (const ad of candidates) total += ad.weight;
  let r = uniform() * total;
  for (const ad of candidates) {
    r -= ad.weight;
    if (r < 0) return ad;
  }
  return candidates[0]; // only floating-point rounding gets here
}

/** Adds the network's loader script to the page, once per page load, never retried. */
export function loadAdNetworkScript(client: string): void {
  if (loaderAdded) return;
  loaderAdded = true;
  const script = document.createElement("script");
  script.async = true;
  script.crossOrigin = "anonymous";
  script.src = `https://${siteSettings.adLoaderHost}${loaderPath}?client=${encodeURIComponent(client)}`;
  document.head.append(script);
}
