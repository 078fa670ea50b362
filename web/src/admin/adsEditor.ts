// The sponsored-slot editor in the dashboard's last card: loads ads.json (or this browser's preview)
// into a form, and previews or exports what the form holds after the main page's normalisation.
// It never validates on its own: whatever the normalisation drops is simply absent.
import {
  adPlacements,
  adsPreviewKey,
  normalizeAdsConfig,
  publisherIdPrefix,
  randomAdId,
  type AdPlacement,
  type AdsConfig,
  type HouseAd,
} from "../ads/config";
import { byId, makeElement } from "./dom";
import { fetchJson } from "./sources";

const placementCaptions: Record<AdPlacement, string> = { result: "결과 화면", landing: "랜딩" };
const exportName = "ads.config.json";

interface EditorState {
  served: AdsConfig;
  previewing: boolean;
  readers: (() => HouseAd)[];
}

let readForm: (() => AdsConfig) | null = null;

function checkbox(caption: string, checked: boolean): [HTMLLabelElement, HTMLInputElement] {
  const label = makeElement("label");
  const box = makeElement("input");
  box.type = "checkbox";
  box.checked = checked;
  label.append(box, ` ${caption}`);
  return [label, box];
}

function field<T extends HTMLInputElement | HTMLTextAreaElement>(
  caption: string,
  control: T,
  hint?: string,
): HTMLLabelElement {
  const label = makeElement("label", "ads-field");
  label.append(makeElement("span", undefined, caption), control);
  if (hint !== undefined) label.append(makeElement("span", "muted", hint));
  return label;
}

function textInput(value: string, placeholder = ""): HTMLInputElement {
  const input = makeElement("input");
  input.type = "text";
  input.value = value;
  input.placeholder = placeholder;
  return input;
}

function button(text: string, onClick: () => void, className?: string): HTMLButtonElement {
  const element = makeElement("button", className, text);
  element.type = "button";
  element.addEventListener("click", onClick);
  return element;
}

function row(...children: Node[]): HTMLDivElement {
  const line = makeElement("div", "ads-row");
  line.append(...children);
  return line;
}

/** The editor's weight rule: 0, empty or not a number gives 1, and nothing below 1. */
function readWeight(input: HTMLInputElement): number {
  const value = Number(input.value);
  return Math.max(1, value === 0 || Number.isNaN(value) ? 1 : value);
}

/** One house ad's block, and a reader of what it holds now. */
export function houseAdEditor(ad: HouseAd, remove: () => void): { block: HTMLElement; read: () => HouseAd } {
  const block = makeElement("div", "ads-house");
  const [shownLabel, shown] = checkbox("노출", ad.enabled);
  const title = textInput(ad.title, "광고 제목");
  const body = makeElement("textarea");
  body.value = ad.body;
  const cta = textInput(ad.cta, "버튼 문구 (예: 자세히 보기)");
  const href = textInput(ad.href, "https://…");
  const weight = makeElement("input");
  weight.type = "number";
  weight.min = "1";
  weight.value = String(ad.weight);
  const places = adPlacements.map((placement) =>
    checkbox(placementCaptions[placement], ad.placements.includes(placement)),
  );
  block.append(
    row(
      shownLabel,
      button("이 광고 삭제", () => {
        block.remove();
        remove();
      }),
    ),
    field("제목", title),
    field("설명", body),
    field("버튼 문구", cta),
    field("링크(https)", href),
    field("가중치", weight),
    row(makeElement("span", "muted", "노출 위치:"), ...places.map(([label]) => label)),
  );
  const read = (): HouseAd => ({
    id: ad.id,
    enabled: shown.checked,
    title: title.value.trim(),
    body: body.value.trim(),
    cta: cta.value.trim(),
    href: href.value.trim(),
    weight: readWeight(weight),
    placements: adPlacements.filter((_, i) => places[i]![1].checked),
  });
  return { block, read };
}

/** A new ad as the add button makes it. */
function freshAd(): HouseAd {
  return {
    id: randomAdId(),
    enabled: true,
    title: "",
    body: "",
    cta: "자세히 보기",
    href: "https://",
    placements: ["landing"],
    weight: 1,
  };
}

function readStoredPreview(): AdsConfig | null {
  try {
    const text = localStorage.getItem(adsPreviewKey);
    return typeof text === "string" && text !== "" ? normalizeAdsConfig(JSON.parse(text)) : null;
  } catch {
    return null; // storage refused or not JSON: no preview
  }
}

function showStatus(line: HTMLElement, editor: EditorState): void {
  if (editor.previewing) {
    line.className = "ads-status on";
    line.textContent =
      "이 브라우저에서 미리보기 적용 중 — 사이트를 새로고침하면 보입니다. 전체 반영은 아래 “설정 내보내기” 후 커밋·재배포하세요.";
    return;
  }
  const { served } = editor;
  line.className = "ads-status";
  line.textContent = `현재 사이트 설정(/ads.json): 광고 ${served.enabled ? "켜짐" : "꺼짐"} · Google ${
    served.google.enabled ? "사용" : "미사용"
  } · 자체 광고 ${served.house.length}개. 편집 후 아래 버튼을 사용하세요.`;
}

/** The form's values, normalised exactly as the main page normalises them. */
export function readAdsForm(): AdsConfig {
  return readForm ? readForm() : normalizeAdsConfig(null);
}

function download(config: AdsConfig): void {
  const file = new Blob([`${JSON.stringify(config, null, 2)}\n`], { type: "application/json" });
  const address = URL.createObjectURL(file);
  const link = makeElement("a");
  link.href = address;
  link.download = exportName;
  link.click();
  setTimeout(() => URL.revokeObjectURL(address), 2000);
}

function buildForm(root: HTMLElement, start: AdsConfig, editor: EditorState): void {
  const [enabledLabel, enabled] = checkbox("광고 송출 켜기 (꺼져 있으면 아무 광고도 나오지 않습니다)", start.enabled);

  const network = makeElement("fieldset");
  const [googleLabel, googleEnabled] = checkbox("Google 광고 사용", start.google.enabled);
  const client = textInput(start.google.client, `${publisherIdPrefix}${"0".repeat(16)}`);
  const slotResult = textInput(start.google.slots.result ?? "", "결과 화면 슬롯 ID (숫자)");
  const slotLanding = textInput(start.google.slots.landing ?? "", "랜딩 슬롯 ID (숫자)");
  network.append(
    makeElement("legend", undefined, "Google AdSense"),
    row(googleLabel),
    field("게시자 ID (data-ad-client)", client, `AdSense 계정의 ${publisherIdPrefix}… 값`),
    field("슬롯 ID · 결과 화면", slotResult),
    field("슬롯 ID · 랜딩", slotLanding),
  );

  const house = makeElement("fieldset");
  const addButton = button("+ 자체 광고 추가", () => addAd(freshAd()));
  house.append(makeElement("legend", undefined, "자체 광고 (외부 요청 없이 직접 노출)"), addButton);
  const addAd = (ad: HouseAd) => {
    const { block, read } = houseAdEditor(ad, () => {
      editor.readers = editor.readers.filter((reader) => reader !== read);
    });
    editor.readers.push(read);
    house.insertBefore(block, addButton);
  };
  start.house.forEach(addAd);

  readForm = () =>
    normalizeAdsConfig({
      enabled: enabled.checked,
      google: {
        enabled: googleEnabled.checked,
        client: client.value.trim(),
        slots: { result: slotResult.value.trim(), landing: slotLanding.value.trim() },
      },
      house: editor.readers.map((read) => read()),
    });

  const status = makeElement("p", "ads-status");
  const actions = makeElement("div", "ads-actions");
  actions.append(
    button(
      "이 브라우저에서 미리보기",
      () => {
        try {
          localStorage.setItem(adsPreviewKey, JSON.stringify(readAdsForm()));
        } catch {
          return; // storage refused: nothing changes
        }
        editor.previewing = true;
        showStatus(status, editor);
      },
      "primary",
    ),
    button("미리보기 해제", () => {
      try {
        localStorage.removeItem(adsPreviewKey);
      } catch {
        // storage refused: the flag still follows the operator's intent
      }
      editor.previewing = false;
      showStatus(status, editor);
    }),
    button("설정 내보내기 (ads.config.json)", () => download(readAdsForm())),
  );

  root.replaceChildren(row(enabledLabel), network, house, actions, status);
  showStatus(status, editor);
}

/** Builds the editor once, from the stored preview when there is one, else from the served ads.json. */
export async function startAdsEditor(): Promise<void> {
  const root = byId("ads");
  root.classList.add("ads");
  const served = normalizeAdsConfig(await fetchJson("/ads.json"));
  const preview = readStoredPreview();
  buildForm(root, preview ?? served, { served, previewing: preview !== null, readers: [] });
}
