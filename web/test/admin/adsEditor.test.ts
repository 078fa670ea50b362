// @vitest-environment happy-dom
// The ads editor over the dashboard's card: what the form reads back (through the main page's
// normalisation), where it starts from, and the preview and clear buttons.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { readAdsForm, startAdsEditor } from "../../src/admin/adsEditor";

const served = {
  enabled: true,
  google: { enabled: false, client: "", slots: { result: "", landing: "" } },
  house: [
    {
      id: "sample",
      enabled: false,
      title: "여기에 자체 광고 제목",
      body: "",
      cta: "자세히 보기",
      href: "https://veskar.test/",
      placements: ["landing"],
      weight: 0.5,
    },
    {
      id: "big",
      enabled: true,
      title: "Heavy",
      body: "b",
      cta: "",
      href: "/x",
      placements: ["result", "landing"],
      weight: 150,
    },
  ],
};

let adsJson: unknown;

beforeEach(() => {
  adsJson = served;
  localStorage.clear();
  document.body.replaceChildren(Object.assign(document.createElement("div"), { id: "ads" }));
  vi.stubGlobal("fetch", async (address: string) =>
    address === "/ads.json" && adsJson !== undefined
      ? new Response(JSON.stringify(adsJson), { status: 200 })
      : new Response("missing", { status: 404 }),
  );
});
afterEach(() => {
  vi.unstubAllGlobals();
});

const root = () => document.getElementById("ads")!;
/** The control of the field with that caption, inside `scope`. */
function control<T extends HTMLElement = HTMLInputElement>(caption: string, scope: ParentNode = root()): T {
  const field = [...scope.querySelectorAll("label.ads-field")].find(
    (label) => label.firstElementChild?.textContent === caption,
  );
  if (!field) throw new Error(`no field ${caption}`);
  return field.querySelector("input, textarea") as T;
}
function checkbox(caption: string, scope: ParentNode = root()): HTMLInputElement {
  const label = [...scope.querySelectorAll("label")].find((l) => l.textContent === ` ${caption}`);
  if (!label) throw new Error(`no checkbox ${caption}`);
  return label.querySelector("input")!;
}
const type = (input: HTMLInputElement | HTMLTextAreaElement, value: string) => {
  input.value = value;
  input.dispatchEvent(new Event("input"));
};
const blocks = () => [...root().querySelectorAll<HTMLElement>(".ads-house")];
const press = (text: string) => [...root().querySelectorAll("button")].find((b) => b.textContent === text)!.click();
const status = () => root().querySelector(".ads-status")!;

describe("readAdsForm", () => {
  beforeEach(async () => {
    await startAdsEditor();
  });

  it("trims the client and keeps it when of the publisher-id form; one with a letter among the digits is dropped", () => {
    type(control("게시자 ID (data-ad-client)"), "  ca-pub-1234567890123456 \n");
    expect(readAdsForm().google.client).toBe("ca-pub-1234567890123456");
    type(control("게시자 ID (data-ad-client)"), "ca-pub-12345678x0123456");
    expect(readAdsForm().google.client).toBe("");
  });

  it.each<[string, string, Record<string, string>]>([
    ["both slot ids", " 1234567 ", { result: "1234567", landing: "7654321" }],
    ["an empty result slot id gives no key", "", { landing: "7654321" }],
    ["a slot id of five digits gives no key", "12345", { landing: "7654321" }],
  ])("%s", (_, result, slots) => {
    type(control("슬롯 ID · 결과 화면"), result);
    type(control("슬롯 ID · 랜딩"), "7654321");
    const read = readAdsForm();
    expect(read.google.slots).toEqual(slots);
    expect(Object.keys(read.google.slots)).toEqual(Object.keys(slots));
  });

  it("a weight of 0.5 from the file reads as 1, 150 as 100, and an empty field as 1", () => {
    expect(readAdsForm().house.map((ad) => ad.weight)).toEqual([1, 100]);
    type(control("가중치", blocks()[1]!), "");
    type(control("가중치", blocks()[0]!), "2.5");
    expect(readAdsForm().house.map((ad) => ad.weight)).toEqual([2.5, 1]);
  });

  it("reads each house ad with its own id, trimmed texts, the box and the ticked placements in order", () => {
    const second = blocks()[1]!;
    type(control("제목", second), "  New title  ");
    type(control<HTMLTextAreaElement>("설명", second), "\tline\n");
    checkbox("노출", second).click();
    checkbox("결과 화면", second).click();
    checkbox("결과 화면", second).click();
    expect(readAdsForm().house[1]).toEqual({
      id: "big",
      enabled: false,
      title: "New title",
      body: "line",
      cta: "",
      href: "/x",
      placements: ["result", "landing"],
      weight: 100,
    });
    checkbox("결과 화면", second).click();
    expect(readAdsForm().house[1]!.placements).toEqual(["landing"]);
  });

  it("a new ad starts with a fresh id, shown, the default button text and address, on the landing slot", () => {
    press("+ 자체 광고 추가");
    press("+ 자체 광고 추가");
    const [, , first, second] = readAdsForm().house;
    expect(first).toMatchObject({
      enabled: true,
      title: "",
      body: "",
      cta: "자세히 보기",
      href: "https://",
      placements: ["landing"],
      weight: 1,
    });
    expect(first!.id).toMatch(/^[0-9a-z]{1,6}$/);
    expect(second!.id).not.toBe(first!.id);
    // The new blocks come after the existing ones, before the add button.
    expect(blocks()).toHaveLength(4);
    expect(blocks()[3]!.nextElementSibling?.textContent).toBe("+ 자체 광고 추가");
  });

  it("deleting ads removes them from the screen and from what is read", () => {
    blocks()[0]!.querySelector("button")!.click();
    expect(readAdsForm().house.map((ad) => ad.id)).toEqual(["big"]);
    blocks()[0]!.querySelector("button")!.click();
    expect(blocks()).toHaveLength(0);
    expect(readAdsForm().house).toEqual([]);
  });

  it("the master switch and the network box", () => {
    expect([readAdsForm().enabled, readAdsForm().google.enabled]).toEqual([true, false]);
    checkbox("광고 송출 켜기 (꺼져 있으면 아무 광고도 나오지 않습니다)").click();
    checkbox("Google 광고 사용").click();
    expect([readAdsForm().enabled, readAdsForm().google.enabled]).toEqual([false, true]);
  });
});

describe("where the form starts", () => {
  it("from ads.json, described by the status line", async () => {
    await startAdsEditor();
    expect(root().classList.contains("ads")).toBe(true);
    expect(control("제목", blocks()[0]!).value).toBe("여기에 자체 광고 제목");
    expect(control("가중치", blocks()[0]!).value).toBe("0.5");
    expect(control("게시자 ID (data-ad-client)").placeholder).toBe("ca-pub-0000000000000000");
    expect(status().className).toBe("ads-status");
    expect(status().textContent).toBe(
      "현재 사이트 설정(/ads.json): 광고 켜짐 · Google 미사용 · 자체 광고 2개. 편집 후 아래 버튼을 사용하세요.",
    );
  });

  it("from a stored preview, with the previewing status", async () => {
    localStorage.setItem(
      "mrl-ads-preview",
      JSON.stringify({ enabled: false, house: [{ id: "p", title: "From preview" }] }),
    );
    await startAdsEditor();
    expect(blocks().map((block) => control("제목", block).value)).toEqual(["From preview"]);
    expect(status().className).toBe("ads-status on");
    expect(status().textContent).toMatch(/^이 브라우저에서 미리보기 적용 중 — /);
  });

  it("a preview that is not JSON is ignored", async () => {
    localStorage.setItem("mrl-ads-preview", "{not json");
    await startAdsEditor();
    expect(blocks()).toHaveLength(2);
    expect(status().className).toBe("ads-status");
  });

  it("without ads.json: everything off, no house ads", async () => {
    adsJson = undefined;
    await startAdsEditor();
    expect(blocks()).toHaveLength(0);
    expect(status().textContent).toBe(
      "현재 사이트 설정(/ads.json): 광고 꺼짐 · Google 미사용 · 자체 광고 0개. 편집 후 아래 버튼을 사용하세요.",
    );
  });
});

describe("preview and clear", () => {
  it("preview stores the compact normalised form; clear removes it and keeps the form", async () => {
    await startAdsEditor();
    type(control("제목", blocks()[0]!), " Edited ");
    press("이 브라우저에서 미리보기");
    const stored = localStorage.getItem("mrl-ads-preview")!;
    expect(stored).not.toMatch(/\n| {2}/);
    expect(JSON.parse(stored)).toEqual(readAdsForm());
    expect(JSON.parse(stored).house[0].title).toBe("Edited");
    expect(status().className).toBe("ads-status on");

    press("미리보기 해제");
    expect(localStorage.getItem("mrl-ads-preview")).toBeNull();
    expect(control("제목", blocks()[0]!).value).toBe(" Edited ");
    expect(status().className).toBe("ads-status");
    expect(status().textContent).toMatch(/자체 광고 2개/);
  });

  it("storage that refuses the write changes nothing", async () => {
    await startAdsEditor();
    const setItem = vi.spyOn(localStorage, "setItem").mockImplementation(() => {
      throw new DOMException("quota", "QuotaExceededError");
    });
    try {
      press("이 브라우저에서 미리보기");
      expect(status().className).toBe("ads-status");
    } finally {
      setItem.mockRestore();
    }
  });
});
