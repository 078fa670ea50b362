// The page's one saving step: a blob handed to the web view's own download handling.

/** How long an object URL outlives its click; the download has begun well before. */
export const OBJECT_URL_LIFETIME_MS = 30_000;

export function downloadBlob(blob: Blob, name: string): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), OBJECT_URL_LIFETIME_MS);
}

/** The repaired copy's name: one final ".zip" (any case) dropped, then "-fixed.zip". */
export function fixedZipName(archiveName: string): string {
  return archiveName.replace(/\.zip$/i, "") + "-fixed.zip";
}
