// "Extract to a folder…": every entry the inspection did not block, written into a folder the
// user picks, under names that never replace anything. One walk of the archive streams the data;
// a progress line with Cancel shows while it runs.
import { formatSize } from "../core/listing";
import { formatNumber, translate } from "../i18n/translate";
import { pageState } from "../intake/state";
import { showStatus } from "../views/dom";
import { startProgress } from "../views/progress";
import { freeName } from "./freeName";
import { writeEntries, type WriteProgress } from "./writeEntries";

type DirectoryPicker = (options: { mode: "readwrite" }) => Promise<FileSystemDirectoryHandle>;

const progressEveryMs = 100;

/** One run at a time: two runs into one folder could otherwise meet on a name between test and create. */
let running = false;

function progressText(state: WriteProgress): string {
  return translate("act.progressBytes", {
    done: formatNumber(state.files),
    total: formatNumber(state.totalFiles),
    bytes: formatSize(state.bytes),
    size: formatSize(state.totalBytes),
  });
}

export async function extractToFolder(): Promise<void> {
  const picker = (window as unknown as { showDirectoryPicker?: DirectoryPicker }).showDirectoryPicker;
  const summary = pageState.currentSummary;
  const session = pageState.currentSession;
  if (typeof picker !== "function" || !summary || !session) {
    showStatus(translate("act.noFs"));
    return;
  }
  if (running) return;
  running = true;
  const cancel = new AbortController();
  const line = startProgress(() => cancel.abort());
  let written = 0;
  try {
    // The archive as it is now; a later open does not change what this run writes.
    const items = pageState.currentItems;
    let chosen: FileSystemDirectoryHandle;
    try {
      chosen = await picker.call(window, { mode: "readwrite" });
    } catch {
      return; // closed or refused: nothing to say, nothing written
    }
    const asIs = summary.extractionHint === "as-is";
    const target = asIs
      ? chosen
      : await chosen.getDirectoryHandle(await freeName(chosen, summary.suggestedFolder, "dir"), { create: true });
    let shown = 0;
    const result = await writeEntries(
      target,
      items,
      session,
      (state) => {
        written = state.files;
        // Thousands of small files a second: the text is drawn a few times a second, not per file.
        const now = Date.now();
        if (now - shown < progressEveryMs) return;
        shown = now;
        const text = progressText(state);
        line.update(text);
        showStatus(text);
      },
      cancel.signal,
      // The new sub-folder holds nothing yet: names in it need no lookup.
      !asIs,
    );
    written = result.written;
    if (result.cancelled) showStatus(translate("act.cancelled", { n: formatNumber(written) }));
    else showStatus(translate("act.done", { n: formatNumber(written), skipped: formatNumber(items.length - written) }));
  } catch (error) {
    // The walk itself failed (the source went away, the archive is damaged past this point).
    console.error("extract:", error);
    const reason = error instanceof Error ? error.message : String(error);
    showStatus(translate("act.failed", { reason, n: formatNumber(written) }));
  } finally {
    line.finish();
    running = false;
  }
}
