// The desktop first-run notice inviting the user to make Veskar the default archive program.
import { translate } from "../i18n";
import { shellGlobal } from "../intake/wiring";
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

/**
 * On Linux the button makes Veskar the default app for its archive types itself (through the
 * desktop entry that installing puts in place), so the notice says that instead of naming the
 * Windows settings page.
 */
function sayWhatThisSystemDoes(notice: HTMLElement): void {
  if (shellGlobal()?.os?.name !== "linux") return;
  for (const [selector, key] of [
    [".fr-body", "firstrun.body.linux"],
    ["a", "firstrun.set.linux"],
  ] as const) {
    const element = notice.querySelector<HTMLElement>(selector);
    if (!element) continue;
    element.dataset.i18n = key; // language changes fill it from here on
    element.textContent = translate(key);
  }
}

/**
 * Where the shell does the job itself, it says whether it worked: only then does the notice go.
 * When it failed (the shell's own message says why), the notice stays, here and at the next start.
 */
function dismissWhenTheShellDidIt(): boolean {
  const shell = shellGlobal();
  const events = shell?.event;
  if (shell?.os?.name !== "linux" || typeof events?.listen !== "function") return false;
  const subscribed = events.listen("default-app", ({ payload }) => {
    if (payload === true) dismiss();
  });
  Promise.resolve(subscribed).catch((error: unknown) => console.error(error));
  return true;
}

export function showFirstRunNotice(): void {
  const notice = byId("firstrun");
  sayWhatThisSystemDoes(notice);
  if (document.body.classList.contains("app") && !wasSeen()) notice.hidden = false;
  byId("fr-dismiss").addEventListener("click", dismiss);
  if (dismissWhenTheShellDidIt()) return;
  notice.querySelector("a")?.addEventListener("click", () => setTimeout(dismiss, linkDismissDelayMs));
}
