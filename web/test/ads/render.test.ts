// @vitest-environment happy-dom
// @vitest-environment-options {"settings":{"disableJavaScriptFileLoading":true,"handleDisabledFileLoadingAsSuccess":true}}
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { normalizeAdsConfig, type AdsConfig, type HouseAd } from "../../src/ads/config";
import { siteSettings } from "../../src/settings";

const client = "ca-pub-1234567890123456";

// Page-lifetime state (the loaded configuration, the loader flag) lives in the module: fresh per case.
async function freshModule() {
  vi.resetModules();
  const i18n = await import("../../src/i18n");
  i18n.setLanguage("en");
  return { ...(await import("../../src/ads/render")), ...i18n };
}

function config(fields: Record<string, unknown>): AdsConfig {
  return normalizeAdsConfig({ enabled: true, ...fields });
}

const house = (fields: Partial<HouseAd>): Record<string, unknown> => ({
  id: "h",
  enabled: true,
  title: "House",
  body: "",
  cta: "",
  href: "https://shop.example.test/",
  placements: ["landing", "result"],
  weight: 1,
  ...fields,
});

function slot(id = "ad-landing"): HTMLElement {
  const element = document.createElement("aside");
  element.id = id;
  element.className = "adslot";
  element.hidden = true;
  document.body.append(element);
  return element;
}

const childSummary = (element: Element) =>
  [...element.children].map((c) => `${c.tagName.toLowerCase()}${c.className ? `.${c.className}` : ""}`);

beforeEach(() => {
  document.head.replaceChildren();
  document.body.replaceChildren();
  delete (window as { adsbygoogle?: unknown }).adsbygoogle;
});
afterEach(() => {
  vi.unstubAllGlobals();
  localStorage.clear();
});

describe("pickHouseAd", () => {
  it.each<[string, number[], number, string]>([
    ["weights 1 and 3, u = 0.3: r = 1.2 reaches the second", [1, 3], 0.3, "w1"],
    ["weights 1 and 3, u = 0.2: r = 0.8 stays in the first", [1, 3], 0.2, "w0"],
    ["u = 0 always the first", [1, 3], 0, "w0"],
    ["u just below 1 the last", [1, 3], 0.9999999999999999, "w1"],
    ["r exactly on a boundary goes to the next", [1, 1], 0.5, "w1"],
    ["fractional weights", [0.5, 0.5, 99], 0.004, "w0"],
    ["rounding past the end falls back to the first", [0.1, 0.2, 0.3], 0.9999999999999999, "w0"],
  ])("%s", async (_name, weights, u, expected) => {
    const { pickHouseAd, setAdRandomSource } = await freshModule();
    setAdRandomSource(() => u);
    const ads = config({ house: weights.map((weight, i) => house({ id: `w${i}`, weight })) });
    expect(pickHouseAd(ads, "landing")?.id).toBe(expected);
  });

  it.each<[string, Partial<HouseAd>]>([
    ["disabled", { enabled: false }],
    ["an empty title", { title: "" }],
    ["another placement", { placements: ["result"] }],
    ["no placement", { placements: [] }],
    ["a script link", { href: "javascript:alert(1)" }],
    ["a mail link", { href: "mailto:a@example.test" }],
    ["a link that does not resolve", { href: "https://" }],
  ])("never picks an ad with %s", async (_name, fields) => {
    const { pickHouseAd, setAdRandomSource } = await freshModule();
    setAdRandomSource(() => 0);
    expect(pickHouseAd(config({ house: [house(fields)] }), "landing")).toBeNull();
    const withGood = config({ house: [house({ ...fields, id: "bad", weight: 100 }), house({ id: "good" })] });
    expect(pickHouseAd(withGood, "landing")?.id).toBe("good");
  });

  it("counts an ad listing the placement twice once", async () => {
    const { pickHouseAd, setAdRandomSource } = await freshModule();
    setAdRandomSource(() => 0.49);
    const ads = config({ house: [house({ id: "twice", placements: ["landing", "landing"] }), house({ id: "once" })] });
    expect(pickHouseAd(ads, "landing")?.id).toBe("twice");
    setAdRandomSource(() => 0.51);
    expect(pickHouseAd(ads, "landing")?.id).toBe("once");
  });
});

describe("renderSlot", () => {
  it.each<[string, Record<string, unknown>]>([
    [
      "the master switch is off",
      { enabled: false, google: { enabled: true, client, slots: { landing: "1234567" } }, house: [house({})] },
    ],
    [
      "no house ad can show",
      {
        house: [
          house({ enabled: false }),
          house({ title: "" }),
          house({ placements: ["result"] }),
          house({ href: "ftp://x.test/" }),
        ],
      },
    ],
    ["there are no ads at all", {}],
  ])("leaves the slot hidden and empty when %s", async (_name, fields) => {
    const { renderSlot } = await freshModule();
    const element = slot();
    element.append(document.createElement("p"));
    element.hidden = false;
    renderSlot(element, "landing", normalizeAdsConfig({ enabled: true, ...fields }), "Sponsored");
    expect(element.hidden).toBe(true);
    expect(element.childNodes).toHaveLength(0);
    expect(document.head.querySelector("script")).toBeNull();
  });

  it("puts in a network unit, asks the queue once and adds the loader once", async () => {
    const { renderSlot } = await freshModule();
    const element = slot("ad-result");
    const ads = config({ google: { enabled: true, client, slots: { result: "1234567" } }, house: [house({})] });
    for (let i = 0; i < 3; i++) renderSlot(element, "result", ads, "Sponsored");
    expect(element.hidden).toBe(false);
    expect(childSummary(element)).toEqual(["span.ad-label", "ins.adsbygoogle"]);
    const unit = element.querySelector("ins")!;
    expect(unit.style.display).toBe("block");
    expect([...unit.attributes].map((a) => [a.name, a.value]).filter(([n]) => n.startsWith("data-"))).toEqual([
      ["data-ad-client", client],
      ["data-ad-slot", "1234567"],
      ["data-ad-format", "auto"],
      ["data-full-width-responsive", "true"],
    ]);
    expect((window as { adsbygoogle?: unknown[] }).adsbygoogle).toEqual([{}, {}, {}]);
    const scripts = document.head.querySelectorAll("script");
    expect(scripts).toHaveLength(1);
    expect(scripts[0].src).toBe(
      `https://${siteSettings.adLoaderHost}/pagead/js/adsbygoogle.js?client=${encodeURIComponent(client)}`,
    );
    expect(scripts[0].async).toBe(true);
    expect(scripts[0].getAttribute("crossorigin")).toBe("anonymous");
  });

  it("shows the unit even when the request queue throws", async () => {
    const { renderSlot } = await freshModule();
    (window as { adsbygoogle?: unknown }).adsbygoogle = {
      push: () => {
        throw new Error("network script");
      },
    };
    const element = slot("ad-result");
    renderSlot(
      element,
      "result",
      config({ google: { enabled: true, client, slots: { result: "1234567" } } }),
      "Sponsored",
    );
    expect(element.hidden).toBe(false);
    expect(childSummary(element)).toEqual(["span.ad-label", "ins.adsbygoogle"]);
  });

  it.each<[string, Record<string, unknown>]>([
    ["an empty client", { enabled: true, client: "", slots: { landing: "1234567" } }],
    ["the network off", { enabled: false, client, slots: { landing: "1234567" } }],
    ["no unit id for the placement", { enabled: true, client, slots: { result: "1234567" } }],
  ])("falls back to house ads with %s", async (_name, google) => {
    const { renderSlot } = await freshModule();
    const element = slot();
    renderSlot(element, "landing", config({ google, house: [house({ title: "Fallback" })] }), "Sponsored");
    expect(element.querySelector("a.house-ad strong")?.textContent).toBe("Fallback");
    expect(document.head.querySelector("script")).toBeNull();
  });

  it("shows a house ad with only the label and the title when body and call to action are empty", async () => {
    const { renderSlot } = await freshModule();
    const element = slot();
    renderSlot(element, "landing", config({ house: [house({ title: "Only a title" })] }), "Sponsored");
    const link = element.querySelector("a")!;
    expect(childSummary(link)).toEqual(["span.ad-label", "strong"]);
    expect(link.textContent).toBe("SponsoredOnly a title");
  });

  it("sets house-ad texts as text and links the resolved address", async () => {
    const { renderSlot } = await freshModule();
    const element = slot();
    const markup = "<img src=x onerror=alert(1)>";
    renderSlot(
      element,
      "landing",
      config({
        house: [
          house({ title: markup, body: `<b>${markup}</b>`, cta: "<i>Go</i>", href: "https://shop.example.test/a b" }),
        ],
      }),
      "<em>Ad</em>",
    );
    const link = element.querySelector("a")!;
    expect(childSummary(link)).toEqual(["span.ad-label", "strong", "span.house-ad-body", "span.house-ad-cta"]);
    expect([...link.children].map((c) => c.textContent)).toEqual([
      "<em>Ad</em>",
      markup,
      `<b>${markup}</b>`,
      "<i>Go</i>",
    ]);
    expect(link.querySelectorAll("img, b, i, em")).toHaveLength(0);
    expect(link.getAttribute("href")).toBe("https://shop.example.test/a%20b");
    expect(link.target).toBe("_blank");
    expect(link.rel).toBe("sponsored noopener noreferrer");
  });

  it("empties the slot on every render", async () => {
    const { renderSlot } = await freshModule();
    const element = slot();
    const ads = config({ house: [house({})] });
    renderSlot(element, "landing", ads, "Sponsored");
    renderSlot(element, "landing", ads, "Sponsored");
    expect(element.children).toHaveLength(1);
  });
});

describe("renderAdSlots", () => {
  function page() {
    return { landing: slot("ad-landing"), result: slot("ad-result") };
  }
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

  it("loads the configuration once per page, on the first intro or result view, and reuses a failed load", async () => {
    const { renderAdSlots } = await freshModule();
    const fetchAds = vi.fn(async () => new Response("broken", { status: 500 }));
    vi.stubGlobal("fetch", fetchAds);
    const slots = page();
    renderAdSlots("report");
    renderAdSlots("bench");
    expect(fetchAds).not.toHaveBeenCalled();
    renderAdSlots("intro");
    renderAdSlots("result");
    renderAdSlots("intro");
    await settle();
    expect(fetchAds).toHaveBeenCalledOnce();
    expect(slots.landing.hidden).toBe(true);
    expect(slots.result.hidden).toBe(true);
  });

  it("fills only the shown view's slot, with the label of the language at that moment", async () => {
    const { renderAdSlots, setLanguage } = await freshModule();
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => Response.json({ enabled: true, house: [house({})] })),
    );
    const slots = page();
    renderAdSlots("intro");
    await vi.waitFor(() => expect(slots.landing.hidden).toBe(false));
    expect(slots.result.hidden).toBe(true);
    expect(slots.landing.querySelector(".ad-label")?.textContent).toBe("Sponsored");
    setLanguage("ko");
    renderAdSlots("result");
    await vi.waitFor(() => expect(slots.result.hidden).toBe(false));
    expect(slots.result.querySelector(".ad-label")?.textContent).toBe("광고");
    expect(slots.landing.querySelector(".ad-label")?.textContent).toBe("Sponsored");
  });

  it("leaves both slots as they were for the report and benchmark views", async () => {
    const { renderAdSlots } = await freshModule();
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => Response.json({ enabled: true, house: [house({})] })),
    );
    const slots = page();
    renderAdSlots("intro");
    await vi.waitFor(() => expect(slots.landing.hidden).toBe(false));
    const shown = slots.landing.firstElementChild;
    renderAdSlots("report");
    renderAdSlots("bench");
    await settle();
    expect(slots.landing.firstElementChild).toBe(shown);
    expect(slots.result.hidden).toBe(true);
  });
});
