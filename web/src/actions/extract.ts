// "Extract to a folder…": every entry the inspection did not block, written into a folder the
// user picks, under names that never replace anything. One walk of the archive streams the data;
// a progress line with Cancel shows while it runs, and the closing status says what was written,
// what was blocked and what failed.
import { formatByteSize } from "../i18n/size";
import { formatNumber, translate } from "../i18n/translate";
import { pageState } from "../page/state";
import { byId, showStatus } from "../views/dom";
import { startProgress, type ProgressLine } from "../views/progress";
import { freeName } from "./freeName";
import { classifyFailure } from "./outcomes";
import { bringIntoView, reasonText, showOutcome, type ExtractionOutcome } from "./outcomeView";
import { writeEntries, type WriteProgress } from "./writeEntries";

type DirectoryPicker = (options: { mode: "readwrite" }) => Promise<FileSystemDirectoryHandle>;

const progressEveryMs = 100;

/** One run at a time: two runs into one folder could otherwise meet on a name between test and create. */
let running = false;

function progressText(state: WriteProgress): string {
  return translate("act.progressBytes", {
    done: formatNumber(state.files + state.failed),
    total: formatNumber(state.totalFiles),
    bytes: formatByteSize(state.bytes),
    size: formatByteSize(state.totalBytes),
  });
}

/**
 * Entries left out as unsafe: the distinct raw paths the inspection blocked (the number the safety
 * card shows), with any whose name could climb out of the folder though no rule blocked it.
 */
function unsafeCount(blocked: readonly string[], unwritable: readonly { entry: { rawPath: string } }[]): number {
  const paths = new Set(blocked);
  for (const item of unwritable) paths.add(item.entry.rawPath);
  return paths.size;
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
  const button = byId<HTMLButtonElement>("extract");
  button.disabled = true;
  let line: ProgressLine | null = null;
  let outcome: ExtractionOutcome | null = null;
  try {
    // The archive as it is now; a later open does not change what this run writes.
    const listed = pageState.currentItems;
    const folded = pageState.foldedFiles;
    const items = folded.length ? [...listed, ...folded] : listed;
    const blocked = pageState.currentInspection?.blocked ?? [];
    let chosen: FileSystemDirectoryHandle;
    try {
      chosen = await picker.call(window, { mode: "readwrite" });
    } catch {
      return; // closed or refused: nothing to say, nothing written
    }
    // Said at once: the first data may take seconds to come on a busy machine.
    const cancel = new AbortController();
    const preparing = translate("act.preparing");
    line = startProgress({ onCancel: () => cancel.abort(), initial: preparing });
    showStatus(preparing);
    bringIntoView();
    const asIs = summary.extractionHint === "as-is";
    const made = asIs ? null : await freeName(chosen, summary.suggestedFolder, "dir");
    const target = made === null ? chosen : await chosen.getDirectoryHandle(made, { create: true });
    let shown = 0;
    const progressLine = line;
    const result = await writeEntries(
      target,
      items,
      session,
      (state) => {
        // Thousands of small files a second: the text is drawn a few times a second, not per file.
        const now = Date.now();
        if (now - shown < progressEveryMs) return;
        shown = now;
        const text = progressText(state);
        progressLine.update(text);
        showStatus(text);
      },
      cancel.signal,
      // The new sub-folder holds nothing yet: names in it need no lookup.
      made !== null,
    );
    // The new folder goes again when the run put nothing in it; an archive whose every entry is
    // blocked still gets it, as it always has.
    if (made !== null && result.written === 0 && (result.cancelled || result.failedCount > 0))
      await chosen.removeEntry(made).catch(() => undefined);
    outcome = { ...result, blocked: unsafeCount(blocked, result.unwritable) };
  } catch (error) {
    // The new folder could not be made: nothing was written.
    console.error("extract:", error);
    showStatus(translate("act.failed", { reason: reasonText(classifyFailure(error)), n: formatNumber(0) }));
  } finally {
    line?.finish();
    running = false;
    button.disabled = false;
  }
  if (outcome) showOutcome(outcome);
  else if (line) bringIntoView();
}
