import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  adsPreviewKey,
  defaultAdsConfig,
  loadAdsConfig,
  normalizeAdsConfig,
  normalizeHouseAd,
  randomAdId,
  safeLink,
  type AdsConfig,
  type HouseAd,
} from "../../src/ads/config";
import settings from "../../site.settings.json";

const off: AdsConfig = { enabled: false, google: { enabled: false, client: "", slots: {} }, house: [] };

/** A fixed source of uniform fractions, handed out in turn. */
function fractions(...values: number[]): () => number {
  let next = 0;
  return () => values[next++ % values.length];
}

function ad(fields: Record<string, unknown>): HouseAd {
  const result = normalizeHouseAd({ id: "x", ...fields });
  if (!result) throw new Error("not an ad");
  return result;
}

describe("normalizeAdsConfig", () => {
  it.each<[string, unknown]>([
    ["null", null],
    ["undefined", undefined],
    ["a number", 42],
    ["a string", '{"enabled":true}'],
    ["a boolean", true],
    ["an empty array", []],
    ["an array of ads", [{ title: "t", enabled: true }]],
    ["an empty object", {}],
    ["a function", () => ({ enabled: true })],
  ])("turns %s into everything off", (_name, value) => {
    expect(normalizeAdsConfig(value)).toEqual(off);
  });

  it.each<[string, unknown, boolean]>([
    ["true", true, true],
    ["the string true", "true", false],
    ["the number 1", 1, false],
    ["an object", {}, false],
    ["false", false, false],
  ])("switches on only for the boolean true: %s", (_name, enabled, expected) => {
    const config = normalizeAdsConfig({ enabled, google: { enabled } });
    expect(config.enabled).toBe(expected);
    expect(config.google.enabled).toBe(expected);
  });

  it.each<[string, unknown, string]>([
    ["10 digits", "ca-pub-1234567890", "ca-pub-1234567890"],
    ["16 digits", "ca-pub-0000000000000000", "ca-pub-0000000000000000"],
    ["20 digits", "ca-pub-12345678901234567890", "ca-pub-12345678901234567890"],
    ["9 digits", "ca-pub-123456789", ""],
    ["21 digits", "ca-pub-123456789012345678901", ""],
    ["a leading blank", " ca-pub-1234567890", ""],
    ["a trailing blank", "ca-pub-1234567890 ", ""],
    ["a trailing newline", "ca-pub-1234567890\n", ""],
    ["an upper-case prefix", "CA-PUB-1234567890", ""],
    ["another prefix", "ca-app-1234567890", ""],
    ["a letter among the digits", "ca-pub-12345a67890", ""],
    ["full-width digits", "ca-pub-１２３４５６７８９０", ""],
    ["text before it", "xca-pub-1234567890", ""],
    ["a number", 1234567890, ""],
    ["missing", undefined, ""],
  ])("keeps a publisher id of the fixed form only: %s", (_name, client, expected) => {
    expect(normalizeAdsConfig({ google: { client } }).google.client).toBe(expected);
  });

  it.each<[string, unknown, Record<string, string>]>([
    ["both valid", { result: "123456", landing: "123456789012345" }, { result: "123456", landing: "123456789012345" }],
    ["landing alone", { landing: "7654321" }, { landing: "7654321" }],
    ["5 and 16 digits", { result: "12345", landing: "1234567890123456" }, {}],
    ["digits with a blank", { result: "123 456", landing: " 1234567" }, {}],
    ["a number instead of a string", { result: 1234567 }, {}],
    ["empty strings", { result: "", landing: "" }, {}],
    ["other placements", { sidebar: "1234567", result: "1234567" }, { result: "1234567" }],
    ["non-ASCII digits", { result: "١٢٣٤٥٦٧" }, {}],
    ["slots that are an array", ["1234567"], {}],
    ["slots that are a string", "1234567", {}],
  ])("keeps unit ids of 6 to 15 digits: %s", (_name, slots, expected) => {
    expect(normalizeAdsConfig({ google: { slots } }).google.slots).toEqual(expected);
  });

  it("orders slot keys result, landing whatever the source's order", () => {
    const slots = normalizeAdsConfig({ google: { slots: { landing: "222222", result: "111111" } } }).google.slots;
    expect(Object.keys(slots)).toEqual(["result", "landing"]);
  });

  it("keeps exactly the record's keys, in order", () => {
    const config = normalizeAdsConfig({
      house: [{ title: "t", extra: 1, href: "/", id: "a" }],
      google: { slots: { result: "1234567" }, client: "ca-pub-1234567890", enabled: true, extra: 1 },
      extra: true,
      enabled: true,
    });
    expect(Object.keys(config)).toEqual(["enabled", "google", "house"]);
    expect(Object.keys(config.google)).toEqual(["enabled", "client", "slots"]);
    expect(Object.keys(config.house[0])).toEqual([
      "id",
      "enabled",
      "title",
      "body",
      "cta",
      "href",
      "placements",
      "weight",
    ]);
  });

  it.each<[string, unknown, number]>([
    ["a missing list", undefined, 0],
    ["an object instead of a list", { 0: { id: "a" } }, 0],
    ["an empty list", [], 0],
    ["sixty ads", Array.from({ length: 60 }, (_, i) => ({ id: `a${i + 1}` })), 50],
    [
      "fifty-one ads with the third null",
      Array.from({ length: 51 }, (_, i) => (i === 2 ? null : { id: `a${i + 1}` })),
      49,
    ],
    ["non-objects among them", [1, "ad", null, { id: "a" }, true, [], undefined], 2],
  ])("cuts house ads at fifty before dropping: %s", (_name, house, count) => {
    const ads = normalizeAdsConfig({ house }).house;
    expect(ads).toHaveLength(count);
  });

  it("does not let the fifty-first ad replace a dropped one", () => {
    const house = Array.from({ length: 60 }, (_, i) => (i === 2 ? null : { id: `a${i + 1}` }));
    const ids = normalizeAdsConfig({ house }).house.map((a) => a.id);
    expect(ids[0]).toBe("a1");
    expect(ids[2]).toBe("a4");
    expect(ids.at(-1)).toBe("a50");
    expect(ids).not.toContain("a51");
  });

  it("returns fresh records, never the shared default", () => {
    const config = normalizeAdsConfig(null);
    expect(config).not.toBe(defaultAdsConfig);
    config.google.slots.result = "1234567";
    config.house.push(ad({}));
    expect(defaultAdsConfig).toEqual(off);
  });

  it.each<[string, unknown]>([
    [
      "everything on",
      {
        enabled: true,
        google: { enabled: true, client: "ca-pub-1234567890123456", slots: { result: "1234567", landing: "7654321" } },
        house: [
          {
            id: "one",
            enabled: true,
            title: "T".repeat(200),
            body: "B".repeat(400),
            cta: "C".repeat(50),
            href: "/x".repeat(300),
            placements: ["landing", "x", "landing"],
            weight: 2.5,
          },
          { id: "two", enabled: false, title: " padded ", placements: "result", weight: 1000 },
        ],
      },
    ],
    [
      "wrong types everywhere",
      {
        enabled: "true",
        google: { enabled: 1, client: 5, slots: { result: 1234567 } },
        house: [[], { id: 7, weight: "3" }, 4],
      },
    ],
    ["a cut inside a surrogate pair", { house: [{ id: "s", title: "a".repeat(119) + "😀" }] }],
    ["the default", defaultAdsConfig],
  ])("is idempotent: %s", (_name, value) => {
    const once = normalizeAdsConfig(value);
    expect(normalizeAdsConfig(once)).toEqual(once);
    expect(normalizeAdsConfig(JSON.parse(JSON.stringify(once)))).toEqual(once);
  });
});

describe("normalizeHouseAd", () => {
  it.each<[string, unknown]>([
    ["null", null],
    ["undefined", undefined],
    ["a number", 3],
    ["a string", "ad"],
    ["a boolean", true],
  ])("gives null for %s", (_name, value) => {
    expect(normalizeHouseAd(value)).toBeNull();
  });

  it("turns an array into an ad of defaults with an empty title", () => {
    expect(normalizeHouseAd(["title"], fractions(0.5))).toEqual({
      id: "i",
      enabled: false,
      title: "",
      body: "",
      cta: "",
      href: "",
      placements: [],
      weight: 1,
    });
  });

  it.each<[string, unknown, number]>([
    ["0", 0, 1],
    ["a negative number", -3, 1],
    ["NaN", Number.NaN, 1],
    ["minus infinity", -Infinity, 1],
    ["the string 5", "5", 1],
    ["null", null, 1],
    ["missing", undefined, 1],
    ["0.5", 0.5, 0.5],
    ["2.5", 2.5, 2.5],
    ["100", 100, 100],
    ["250", 250, 100],
    ["1000", 1000, 100],
    ["infinity", Infinity, 100],
  ])("gives weight %s as expected", (_name, weight, expected) => {
    expect(ad({ weight }).weight).toBe(expected);
  });

  it.each<[string, unknown, string[]]>([
    ["landing, a stranger, a number and landing again", ["landing", "sidebar", 3, "landing"], ["landing", "landing"]],
    ["both in the given order", ["result", "landing"], ["result", "landing"]],
    ["case and blanks matter", ["Result", " landing", "landing "], []],
    ["a string instead of a list", "landing", []],
    ["missing", undefined, []],
  ])("keeps placements: %s", (_name, placements, expected) => {
    expect(ad({ placements }).placements).toEqual(expected);
  });

  it.each<[string, "title" | "body" | "cta" | "href" | "id", number]>([
    ["id", "id", 60],
    ["title", "title", 120],
    ["body", "body", 300],
    ["cta", "cta", 40],
    ["href", "href", 500],
  ])("cuts %s to its limit in code units", (_name, key, limit) => {
    const long = "é".repeat(limit) + "xyz";
    expect(ad({ [key]: long })[key]).toBe("é".repeat(limit));
    expect(ad({ [key]: "é".repeat(limit) })[key]).toBe("é".repeat(limit));
  });

  it("counts UTF-16 units, so a cut may split a surrogate pair", () => {
    const title = ad({ title: "a".repeat(119) + "😀" }).title;
    expect(title).toHaveLength(120);
    expect(title.charCodeAt(119)).toBe(0xd83d);
  });

  it("takes texts as they are and non-strings as empty", () => {
    const result = ad({ title: "  Title \n", body: 5, cta: null, href: ["https://a.test"] });
    expect(result).toMatchObject({ title: "  Title \n", body: "", cta: "", href: "" });
  });

  it.each<[string, unknown]>([
    ["missing", undefined],
    ["empty", ""],
    ["a number", 12],
    ["null", null],
  ])("draws a fresh base-36 id when the id is %s", (_name, id) => {
    const random = fractions(0.123456789, 0.987654321);
    const first = normalizeHouseAd({ id }, random)!.id;
    const second = normalizeHouseAd({ id }, random)!.id;
    expect(first).toBe((0.123456789).toString(36).slice(2, 8));
    expect(second).toBe((0.987654321).toString(36).slice(2, 8));
    expect(first).toMatch(/^[0-9a-z]{6}$/);
  });

  it("gives fresh ids on every load of a stored configuration without them", () => {
    const stored = { house: [{ title: "t" }] };
    const ids = new Set(Array.from({ length: 20 }, () => normalizeAdsConfig(stored).house[0].id));
    expect(ids.size).toBeGreaterThan(1);
    for (const id of ids) expect(id).toMatch(/^[0-9a-z]{1,6}$/);
  });

  it("keeps a given id of up to sixty units as it is", () => {
    expect(ad({ id: " x " }).id).toBe(" x ");
    expect(ad({ id: "i".repeat(61) }).id).toBe("i".repeat(60));
  });
});

describe("randomAdId", () => {
  it.each<[number, string]>([
    [0.5, "i"],
    [0.25, "9"],
    [0.123456789, (0.123456789).toString(36).slice(2, 8)],
    [0, "0"],
  ])("draws from %s", (u, expected) => {
    expect(randomAdId(() => u)).toBe(expected);
  });
});

describe("safeLink", () => {
  const origin = "https://veskar.test";
  it.each<[string, string, string | null]>([
    ["an https address", "https://shop.example.test/a?b=1#c", "https://shop.example.test/a?b=1#c"],
    ["an http address", "http://shop.example.test", "http://shop.example.test/"],
    ["upper-case scheme", "HTTPS://Shop.Example.test/X", "https://shop.example.test/X"],
    ["a path with a leading slash", "/pricing", "https://veskar.test/pricing"],
    ["a path without one", "pricing?plan=pro", "https://veskar.test/pricing?plan=pro"],
    ["dot segments", "../../up", "https://veskar.test/up"],
    ["a scheme-relative address", "//cdn.example.test/x", "https://cdn.example.test/x"],
    ["empty text: the home page", "", "https://veskar.test/"],
    ["a script address", "javascript:alert(1)", null],
    ["a script address behind blanks and case", "  JavaScript:alert(1)", null],
    ["a script address with a tab inside", "java\tscript:alert(1)", null],
    ["a mail address", "mailto:a@example.test", null],
    ["a file-transfer address", "ftp://files.example.test/a", null],
    ["a data address", "data:text/html,<b>x</b>", null],
    ["a file address", "file:///etc/passwd", null],
    ["a blob address", "blob:https://veskar.test/1", null],
    ["an https address without a host", "https://", null],
    ["a broken host", "http://[::1", null],
    ["an unknown scheme", "veskar://localhost/index.html", null],
  ])("%s", (_name, link, expected) => {
    expect(safeLink(link, origin)).toBe(expected);
  });

  it("resolves a relative path against the origin, never the page's folder", () => {
    expect(safeLink("pricing", "https://veskar.test")).toBe("https://veskar.test/pricing");
  });

  it("accepts no relative path where the page's own site is not http(s)", () => {
    expect(safeLink("/pricing", "veskar://localhost")).toBeNull();
    expect(safeLink("https://veskar.test/", "veskar://localhost")).toBe("https://veskar.test/");
  });

  it("takes only absolute addresses when there is no page", () => {
    expect(safeLink("/pricing", undefined)).toBeNull();
    expect(safeLink("https://veskar.test/a", undefined)).toBe("https://veskar.test/a");
  });
});

describe("loadAdsConfig", () => {
  const published = {
    enabled: true,
    house: [{ id: "pub", enabled: true, title: "Published", href: "/", placements: ["landing"] }],
  };
  const previewed = {
    enabled: true,
    house: [{ id: "pre", enabled: true, title: "Preview", href: "/", placements: ["landing"] }],
  };

  type Storage = () => unknown;
  const storing =
    (text: string | null): Storage =>
    () => ({ getItem: (key: string) => (key === adsPreviewKey ? text : null) });
  const refusing: Storage = () => ({
    getItem: () => {
      throw new DOMException("denied", "SecurityError");
    },
  });

  function stubStorage(storage: Storage) {
    // A getter, so that even reaching the storage object can throw, as it does with storage disabled.
    Object.defineProperty(globalThis, "localStorage", { configurable: true, get: storage });
  }

  afterEach(() => {
    vi.unstubAllGlobals();
    delete (globalThis as { localStorage?: unknown }).localStorage;
  });

  it.each<[string, Storage, () => Promise<Response>, "published" | "previewed" | "off" | "default", boolean]>([
    [
      "a stored preview wins",
      storing(JSON.stringify(previewed)),
      async () => Response.json(published),
      "previewed",
      false,
    ],
    ["a preview of null switches everything off", storing("null"), async () => Response.json(published), "off", false],
    ["a preview of a number switches everything off", storing("7"), async () => Response.json(published), "off", false],
    ["a preview that is not JSON", storing("{enabled:true"), async () => Response.json(published), "published", true],
    ["an empty preview", storing(""), async () => Response.json(published), "published", true],
    ["no preview", storing(null), async () => Response.json(published), "published", true],
    ["storage that throws on read", refusing, async () => Response.json(published), "published", true],
    [
      "storage that throws when reached",
      () => {
        throw new DOMException("denied", "SecurityError");
      },
      async () => Response.json(published),
      "published",
      true,
    ],
    ["ads.json missing", storing(null), async () => new Response("not found", { status: 404 }), "default", true],
    ["ads.json failing", storing(null), async () => new Response("{}", { status: 500 }), "default", true],
    [
      "ads.json unreachable",
      storing(null),
      async () => {
        throw new TypeError("network");
      },
      "default",
      true,
    ],
    ["ads.json not JSON", storing(null), async () => new Response("<html>"), "default", true],
    [
      "storage throwing and ads.json unreachable",
      refusing,
      async () => {
        throw new TypeError("network");
      },
      "default",
      true,
    ],
  ])("%s", async (_name, storage, answer, expected, fetched) => {
    stubStorage(storage);
    const fetchAds = vi.fn(answer);
    vi.stubGlobal("fetch", fetchAds);
    const config = await loadAdsConfig();
    if (expected === "default") expect(config).toBe(defaultAdsConfig);
    else if (expected === "off") expect(config).toEqual(off);
    else expect(config.house[0].id).toBe(expected === "published" ? "pub" : "pre");
    if (fetched) expect(fetchAds).toHaveBeenCalledExactlyOnceWith("ads.json", { method: "GET", cache: "no-store" });
    else expect(fetchAds).not.toHaveBeenCalled();
  });
});

describe("defaultAdsConfig", () => {
  it("is everything off and cannot be changed", () => {
    expect(defaultAdsConfig).toEqual(off);
    expect(() => {
      (defaultAdsConfig as { enabled: boolean }).enabled = true;
    }).toThrow(TypeError);
    expect(() => {
      defaultAdsConfig.google.slots.result = "1234567";
    }).toThrow(TypeError);
    expect(() => {
      defaultAdsConfig.house.push(ad({}));
    }).toThrow(TypeError);
  });
});

describe("the shipped ads.json", () => {
  const template = readFileSync(join(__dirname, "../../public/ads.json"), "utf8");
  const shipped = JSON.parse(template.replaceAll("{{siteOrigin}}", settings.siteOrigin));

  it("has everything off, empty unit ids and the one sample ad linking to the site's home page", () => {
    expect(shipped).toEqual({
      enabled: false,
      google: { enabled: false, client: "", slots: { result: "", landing: "" } },
      house: [
        {
          id: "sample",
          enabled: false,
          title: "여기에 자체 광고 제목",
          body: "한 줄 설명을 넣으세요. 외부 요청 없이 사이트에서 직접 노출됩니다.",
          cta: "자세히 보기",
          href: `${settings.siteOrigin}/`,
          placements: ["landing"],
          weight: 1,
        },
      ],
    });
  });

  it("normalises to itself less the empty unit ids", () => {
    const config = normalizeAdsConfig(shipped);
    expect(config.google.slots).toEqual({});
    expect(config.house).toEqual(shipped.house);
    expect(safeLink(config.house[0].href)).toBe(`${settings.siteOrigin}/`);
  });
});
