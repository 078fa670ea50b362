// "Share safety report": the verdict of the open archive as a link, through the share sheet,
// else the clipboard, else the page's dialog holding the link.
import { extensionOf } from "../core/listing";
import { translate } from "../i18n/translate";
import { pageState } from "../page/state";
import { siteSettings } from "../settings";
import { byId, showStatusFollowingLanguage } from "../views/dom";
import { buildReport, encodeReport, reportType } from "./report";

/**
 * Where a shared link points: the page's own address without query and fragment; from the
 * desktop window, whose private address nobody else can open, the public site's page.
 */
export function shareBase(address: string, siteOrigin: string): string {
  const url = new URL(address);
  if (url.protocol !== "http:" && url.protocol !== "https:") return `${siteOrigin}/`;
  url.search = "";
  url.hash = "";
  return url.href;
}

export function shareLink(encoded: string): string {
  return `${shareBase(location.href, siteSettings.siteOrigin)}#r=${encoded}`;
}

export async function shareReport(): Promise<void> {
  const { currentSummary: summary, currentInspection: inspection, currentArchiveName: name } = pageState;
  if (!summary || !inspection) return;
  const includeName = byId<HTMLInputElement>("share-name").checked;
  const report = buildReport(
    includeName ? name : null,
    reportType(extensionOf(name)),
    summary,
    inspection,
    pageState.repairState?.encoding,
  );
  const link = shareLink(encodeReport(report));
  // The desktop window has no share sheet of its own: the web view's answers without showing one.
  const inWindow = document.body.classList.contains("app");
  if (!inWindow && typeof navigator.share === "function") {
    try {
      await navigator.share({ title: "Veskar", url: link });
      return;
    } catch {
      // Dismissed or refused: the clipboard comes next.
    }
  }
  try {
    await navigator.clipboard.writeText(link);
    showStatusFollowingLanguage(() => translate("share.copied"));
    // Said where the user looks: the line may sit below a long list.
    byId("status").scrollIntoView?.({ block: "nearest" });
  } catch {
    showLinkDialog(link);
  }
}

/** The link in the page's own dialog, selected for copying, when the clipboard refuses it. */
function showLinkDialog(link: string): void {
  const dialog = byId<HTMLDialogElement>("link-dialog");
  const field = byId<HTMLInputElement>("link-field");
  byId("link-text").textContent = translate("share.linkPrompt");
  byId("link-close").textContent = translate("share.close");
  field.value = link;
  if (!dialog.open) dialog.showModal();
  field.focus();
  field.select();
}

/**
 * The name box starts unticked on every load, whatever the browser restores into it. Chromium
 * restores a box's state on history navigation after the page script has run, and a page from the
 * back-forward cache keeps it; both are over by "pageshow".
 */
export function setupShareName(): void {
  const box = byId<HTMLInputElement>("share-name");
  box.checked = false;
  window.addEventListener("pageshow", () => {
    box.checked = false;
  });
}
