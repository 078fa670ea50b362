// Puts the static texts, head metadata and badge into the page, and runs the language menu.
import { languages } from "./languages";
import { currentLanguage, isMachineTranslated, setLanguage, translate } from "./translate";

// Head elements and the text each takes, in the order they are written.
const headTexts: readonly [selector: string, text: "description" | "keywords" | "title"][] = [
  ['meta[name="description"]', "description"],
  ['meta[name="keywords"]', "keywords"],
  ['meta[property="og:title"]', "title"],
  ['meta[property="og:description"]', "description"],
  ['meta[name="twitter:title"]', "title"],
  ['meta[name="twitter:description"]', "description"],
];

/** Writes every static text of the page in the current language; running it twice equals once. */
export function applyStaticText(): void {
  document.documentElement.setAttribute("lang", currentLanguage());

  const tagline = translate("app.tagline");
  const texts = {
    title: `${tagline} · Veskar`,
    description: `${tagline} ${translate("app.privacy")}`,
    keywords: translate("meta.keywords"),
  };
  document.title = texts.title;
  for (const [selector, text] of headTexts) {
    document.head.querySelector(selector)?.setAttribute("content", texts[text]);
  }

  for (const element of document.querySelectorAll("[data-i18n]")) {
    element.textContent = translate(element.getAttribute("data-i18n") ?? "");
  }
  for (const element of document.querySelectorAll("[data-i18n-placeholder]")) {
    element.setAttribute("placeholder", translate(element.getAttribute("data-i18n-placeholder") ?? ""));
  }

  const badge = document.getElementById("beta");
  if (badge) badge.hidden = !isMachineTranslated();
}

/**
 * Fills the header's language menu and selects the current language. A change stores the new
 * language, rewrites the static texts and then calls `afterChange` (the open view renders again).
 * Runs once per page.
 */
export function fillLanguageMenu(afterChange: () => void): void {
  const select = document.getElementById("lang") as HTMLSelectElement | null;
  if (!select) return;
  for (const { code, name } of languages) {
    const option = document.createElement("option");
    option.value = code;
    option.textContent = name;
    select.append(option);
  }
  select.value = currentLanguage();
  select.addEventListener("change", () => {
    setLanguage(select.value);
    applyStaticText();
    afterChange();
  });
}
