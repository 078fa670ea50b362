// The sponsored-slot configuration: its records, the one normalisation every source passes
// through (ads.json, the editor's preview, the editor's form), the link check and the loader.
// Nothing downstream validates again, so everything that can be wrong is settled here.

export type AdPlacement = "result" | "landing";

/** The two slots, always handled in this order. */
export const adPlacements: readonly AdPlacement[] = Object.freeze(["result", "landing"] as const);

export interface GoogleAdsSettings {
  enabled: boolean;
  /** Publisher id of the `publisherIdForm`, or "". */
  client: string;
  /** Unit id per placement; a placement without a valid id has no key. */
  slots: Partial<Record<AdPlacement, string>>;
}

export interface HouseAd {
  id: string;
  enabled: boolean;
  title: string;
  body: string;
  cta: string;
  href: string;
  placements: AdPlacement[];
  weight: number;
}

export interface AdsConfig {
  enabled: boolean;
  google: GoogleAdsSettings;
  house: HouseAd[];
}

/** Browser-storage key of the editor's preview copy. */
export const adsPreviewKey = "mrl-ads-preview";

/** The ad network's fixed publisher-id prefix. */
export const publisherIdPrefix = "ca-pub-";
/** A whole publisher id: the prefix and 10 to 20 ASCII digits, nothing around them. */
export const publisherIdForm = /^ca-pub-[0-9]{10,20}$/;
/** A whole unit id: 6 to 15 ASCII digits. */
export const slotIdForm = /^[0-9]{6,15}$/;

/** At most this many house ads are kept, the first ones given. */
export const maxHouseAds = 50;

/** Text limits of a house ad, in UTF-16 code units. */
export const houseAdLimits = Object.freeze({ id: 60, title: 120, body: 300, cta: 40, href: 500 });

export const maxHouseAdWeight = 100;

function deepFreeze<T>(value: T): T {
  if (value && typeof value === "object") {
    for (const inner of Object.values(value)) deepFreeze(inner);
    Object.freeze(value);
  }
  return value;
}

/** Everything off. Shared and frozen: nobody changes it. */
export const defaultAdsConfig: AdsConfig = deepFreeze({
  enabled: false,
  google: { enabled: false, client: "", slots: {} },
  house: [],
});

type Source = Record<string, unknown>;

function asSource(value: unknown): Source {
  return value !== null && typeof value === "object" ? (value as Source) : {};
}

// Own keys only: a form object or a parsed document never hands over what its prototype holds.
function field(source: Source, key: string): unknown {
  return Object.prototype.hasOwnProperty.call(source, key) ? source[key] : undefined;
}

function text(source: Source, key: string, limit: number): string {
  const value = field(source, key);
  return typeof value === "string" ? value.slice(0, limit) : "";
}

/**
 * A fresh ad id: the first six base-36 digits after the point of a uniform fraction. A draw of
 * exactly 0 has no digits after the point; it gives "0" so an id is never empty.
 */
export function randomAdId(random: () => number = Math.random): string {
  const digits = random().toString(36).split(".")[1] ?? "";
  return digits.slice(0, 6) || "0";
}

/** One element of `house` as a `HouseAd`; null when it is not an object. */
export function normalizeHouseAd(value: unknown, random: () => number = Math.random): HouseAd | null {
  if (value === null || typeof value !== "object") return null;
  const source = value as Source;
  const placements = field(source, "placements");
  const weight = field(source, "weight");
  return {
    id: text(source, "id", houseAdLimits.id) || randomAdId(random),
    enabled: field(source, "enabled") === true,
    title: text(source, "title", houseAdLimits.title),
    body: text(source, "body", houseAdLimits.body),
    cta: text(source, "cta", houseAdLimits.cta),
    href: text(source, "href", houseAdLimits.href),
    placements: Array.isArray(placements)
      ? placements.filter((p): p is AdPlacement => p === "result" || p === "landing")
      : [],
    weight: typeof weight === "number" && weight > 0 ? Math.min(weight, maxHouseAdWeight) : 1,
  };
}

/** Any value as a well-formed `AdsConfig`; never fails. */
export function normalizeAdsConfig(value: unknown, random: () => number = Math.random): AdsConfig {
  const source = asSource(value);
  const network = asSource(field(source, "google"));
  const slotPart = asSource(field(network, "slots"));
  const slots: Partial<Record<AdPlacement, string>> = {};
  for (const placement of adPlacements) {
    const id = field(slotPart, placement);
    if (typeof id === "string" && slotIdForm.test(id)) slots[placement] = id;
  }
  const client = field(network, "client");
  const houseSource = field(source, "house");
  const house: HouseAd[] = [];
  // The cut comes first: an invalid ad among the first fifty is not replaced by a later one.
  if (Array.isArray(houseSource)) {
    for (const element of houseSource.slice(0, maxHouseAds)) {
      const ad = normalizeHouseAd(element, random);
      if (ad) house.push(ad);
    }
  }
  return {
    enabled: field(source, "enabled") === true,
    google: {
      enabled: field(network, "enabled") === true,
      client: typeof client === "string" && publisherIdForm.test(client) ? client : "",
      slots,
    },
    house,
  };
}

function pageOrigin(): string | undefined {
  try {
    const origin = globalThis.location?.origin;
    return origin && origin !== "null" ? origin : undefined;
  } catch {
    return undefined;
  }
}

/**
 * The link as an absolute http(s) address, resolved against the page's own origin (so a
 * relative path lands on the page's own site); null for any other scheme or for text that
 * does not resolve.
 */
export function safeLink(link: string, origin: string | undefined = pageOrigin()): string | null {
  let url: URL;
  try {
    url = origin === undefined ? new URL(link) : new URL(link, origin);
  } catch {
    return null;
  }
  return url.protocol === "https:" || url.protocol === "http:" ? url.href : null;
}

function readPreview(): string | null {
  try {
    return globalThis.localStorage.getItem(adsPreviewKey);
  } catch {
    return null; // storage disabled or refused
  }
}

/** The preview, else the published ads.json, else everything off; never fails. */
export async function loadAdsConfig(): Promise<AdsConfig> {
  const preview = readPreview();
  if (typeof preview === "string" && preview !== "") {
    try {
      return normalizeAdsConfig(JSON.parse(preview));
    } catch {
      // not JSON: the published file decides
    }
  }
  try {
    const response = await fetch("ads.json", { method: "GET", cache: "no-store" });
    if (response.ok) return normalizeAdsConfig(await response.json());
  } catch {
    // unreachable or not JSON
  }
  return defaultAdsConfig;
}
