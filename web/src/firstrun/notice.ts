// The desktop first-run notice inviting the user to make Veskar the default archive program.
import { byId } from "../views/dom";

const seenKey = "mrl-default-seen";
/** Left for the link's own activation to hand the settings address to the system first. */
const linkDismissDelayMs = 100;

function wasSeen(): boolean {
  try {
    return localStorage.getItem(seenKey) === "1";
  } catch {
    return false;
  }
}

function dismiss(): void {
  try {
    localStorage.setItem(seenKey, "1");
  } catch {
    // storage unavailable: hidden for this page only
  }
  byId("firstrun").hidden = true;
}

export function showFirstRunNotice(): void {
  const notice = byId("firstrun");
  if (document.body.classList.contains("app") && !wasSeen()) notice.hidden = false;
  byId("fr-dismiss").addEventListener("click", dismiss);
  notice.querySelector("a")?.addEventListener("click", () => setTimeout(dismiss, linkDismissDelayMs));
}
