// Downloads are offered only where their files are published: the build settings name each
// published file; an offer of anything else would fetch a page or nothing under a file's name.
import { siteSettings, type PublishedDownload } from "../settings";

function published(key: string | undefined): PublishedDownload | null {
  const downloads = siteSettings.downloads as Readonly<Record<string, unknown>>;
  if (!key || !Object.hasOwn(downloads, key)) return null;
  const entry = downloads[key] as PublishedDownload | null;
  return entry && typeof entry.href === "string" && typeof entry.file === "string" ? entry : null;
}

/**
 * Links marked `data-download` get the published file's address or are removed; notes marked
 * `data-download-none` show only while none of the downloads they name is published; claims
 * marked `data-download-signed` show only when the published downloads are code-signed.
 */
export function showPublishedDownloads(root: ParentNode): void {
  let any = false;
  for (const link of root.querySelectorAll<HTMLAnchorElement>("a[data-download]")) {
    const file = published(link.dataset.download);
    if (!file) {
      link.remove();
      continue;
    }
    any = true;
    link.href = file.href;
    link.download = file.file;
    link.hidden = false;
  }
  for (const note of root.querySelectorAll<HTMLElement>("[data-download-none]")) {
    note.hidden = (note.dataset.downloadNone ?? "").split(" ").some((key) => published(key) !== null);
  }
  const signed = any && siteSettings.downloads.codeSigned === true;
  for (const claim of root.querySelectorAll<HTMLElement>("[data-download-signed]")) claim.hidden = !signed;
}
