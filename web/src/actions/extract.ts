// "Extract to a folder…": every entry the inspection did not block, written into a folder the
// user picks, under names that never replace anything.
import { formatNumber, translate } from "../i18n/translate";
import { pageState } from "../intake/state";
import { showStatus } from "../views/dom";
import { freeName } from "./freeName";
import { writeEntries } from "./writeEntries";

type DirectoryPicker = (options: { mode: "readwrite" }) => Promise<FileSystemDirectoryHandle>;

/** One run at a time: two runs into one folder could otherwise meet on a name between test and create. */
let running = false;

export async function extractToFolder(): Promise<void> {
  const picker = (window as unknown as { showDirectoryPicker?: DirectoryPicker }).showDirectoryPicker;
  const summary = pageState.currentSummary;
  if (typeof picker !== "function" || !summary) {
    showStatus(translate("act.noFs"));
    return;
  }
  if (running) return;
  running = true;
  try {
    // The archive as it is now; a later open does not change what this run writes.
    const items = pageState.currentItems;
    let chosen: FileSystemDirectoryHandle;
    try {
      chosen = await picker.call(window, { mode: "readwrite" });
    } catch {
      return; // closed or refused: nothing to say, nothing written
    }
    const target =
      summary.extractionHint === "as-is"
        ? chosen
        : await chosen.getDirectoryHandle(await freeName(chosen, summary.suggestedFolder, "dir"), { create: true });
    const written = await writeEntries(target, items, (done, total) =>
      showStatus(translate("act.progress", { done: formatNumber(done), total: formatNumber(total) })),
    );
    showStatus(translate("act.done", { n: formatNumber(written), skipped: formatNumber(items.length - written) }));
  } catch (error) {
    // Only the new sub-folder can fail here (each entry's own failure is handled per entry).
    console.error("extract:", error);
  } finally {
    running = false;
  }
}
