// Compress mode: collect files (pickers, drop zone, the desktop's "compress-files" event) into a list
// and save them as "veskar-archive.zip". Everything stays on this device; the ZIP is written in
// workers, with a progress line and Cancel.
import { formatByteSize } from "../i18n/size";
import { formatNumber, translate } from "../i18n/translate";
import { shellGlobal } from "../intake/wiring";
import { byId, makeElement, onFileDrop, showError } from "../views/dom";
import { startProgress } from "../views/progress";
import { downloadBlob } from "../actions/download";
import { desktopFolderPicker, filesOfFolder } from "./folderPick";
import { buildNameMap, compressItem, totalBytes, type CompressItem } from "./items";
import { compressInWorkers, compressWorkerCount, startCompressWorker, type CompressProgress } from "./run";
import { checkZipLimits, ZipLimitError } from "./zip";

export const ARCHIVE_NAME = "veskar-archive.zip";

const compressItems: CompressItem[] = [];
/** Set while the error line holds this mode's refusal, so a later success can clear it. */
let refusalShown = false;

export function setCompressMode(compress: boolean): void {
  byId("compress").hidden = !compress;
  byId("drop").hidden = compress;
  byId("mode-compress").classList.toggle("on", compress);
  byId("mode-inspect").classList.toggle("on", !compress);
}

export function renderCompressList(): void {
  const rows = document.createDocumentFragment();
  for (const item of compressItems) {
    const row = makeElement("li");
    row.append(makeElement("span", "", item.name), makeElement("span", "", formatByteSize(item.size)));
    rows.append(row);
  }
  byId("clist").replaceChildren(rows);
  byId("cactions").hidden = compressItems.length === 0;
  // Plain digits on purpose: "1234 items", not grouped for the language.
  byId("ccount").textContent = translate("compress.count", {
    n: String(compressItems.length),
    size: formatByteSize(totalBytes(compressItems)),
  });
}

/** Reads the files one after another, passes over any that cannot be read, then draws once. */
async function addNamedFiles(batch: ReadonlyArray<readonly [string, Blob]>): Promise<void> {
  for (const [name, file] of batch) {
    try {
      compressItems.push(compressItem(name, new Uint8Array(await file.arrayBuffer())));
    } catch {
      // A file that vanished or changed since it was picked is simply left out.
    }
  }
  renderCompressList();
}

export async function addCompressFiles(files?: ArrayLike<File> | Iterable<File> | null): Promise<void> {
  if (!files) return;
  // Taken before the first read, so the picker can be emptied at once.
  await addNamedFiles(Array.from(files, (file) => [file.webkitRelativePath || file.name, file] as const));
}

/** The desktop window's folder choice: its picker, walked; a cancelled choice adds nothing. */
async function addPickedFolder(picker: NonNullable<ReturnType<typeof desktopFolderPicker>>): Promise<void> {
  let folder;
  try {
    folder = await picker({ mode: "read" });
  } catch {
    return;
  }
  await addNamedFiles(await filesOfFolder(folder));
}

type ReadFile = (path: string) => Promise<Uint8Array | ArrayBuffer | readonly number[]>;

function toBytes(data: Uint8Array | ArrayBuffer | readonly number[]): Uint8Array {
  if (data instanceof Uint8Array) return data;
  return data instanceof ArrayBuffer ? new Uint8Array(data) : Uint8Array.from(data);
}

async function addDesktopFiles(payload: unknown, readFile: ReadFile): Promise<void> {
  const pairs = Array.isArray(payload) ? payload : [];
  if (pairs.length === 0) return;
  setCompressMode(true);
  for (const pair of pairs) {
    if (!Array.isArray(pair) || typeof pair[0] !== "string" || typeof pair[1] !== "string") continue;
    try {
      const bytes = await readFile(pair[0]);
      compressItems.push(compressItem(pair[1], toBytes(bytes)));
    } catch {
      // Unreadable paths are passed over silently.
    }
  }
  renderCompressList();
}

const progressEveryMs = 100;

function progressText(state: CompressProgress): string {
  return translate("compress.progress", {
    done: formatNumber(state.files),
    total: formatNumber(state.totalFiles),
    bytes: formatByteSize(state.bytes),
    size: formatByteSize(state.totalBytes),
  });
}

function showCompressStatus(text = ""): void {
  const line = byId("cstatus");
  line.textContent = text;
  line.hidden = !text;
}

function showRefusal(): void {
  showError(translate("compress.tooBig"));
  refusalShown = true;
}

/** One run at a time: "Create ZIP" is disabled while it lasts. */
let running = false;

async function createZip(): Promise<void> {
  if (compressItems.length === 0 || running) return;
  // The list as it is now: files added or cleared during the run do not change this archive.
  const files = buildNameMap(compressItems);
  try {
    checkZipLimits(
      [...files.keys()],
      [...files.values()].map((data) => data.size),
    );
  } catch (error) {
    if (error instanceof ZipLimitError) showRefusal();
    return;
  }
  running = true;
  const button = byId<HTMLButtonElement>("cmake");
  button.disabled = true;
  const cancel = new AbortController();
  const line = startProgress({ onCancel: () => cancel.abort() });
  let shown = 0;
  // Thousands of small files a second: drawn a few times a second, the first state at once.
  const show = (state: CompressProgress) => {
    const now = Date.now();
    if (now - shown < progressEveryMs) return;
    shown = now;
    const text = progressText(state);
    line.update(text);
    showCompressStatus(text);
  };
  let settled: Promise<void> = Promise.resolve();
  try {
    const run = compressInWorkers(files, {
      startWorker: startCompressWorker,
      workers: compressWorkerCount(),
      onProgress: show,
      signal: cancel.signal,
    });
    settled = run.settled;
    const zip = await run.zip;
    if (refusalShown) {
      showError();
      refusalShown = false;
    }
    showCompressStatus();
    downloadBlob(zip, ARCHIVE_NAME);
  } catch (error) {
    if (cancel.signal.aborted) {
      showCompressStatus(translate("compress.cancelled"));
    } else if (error instanceof ZipLimitError) {
      showCompressStatus();
      showRefusal();
    } else {
      // A file changed on disk since it was added, a clock out of the format's range, a worker
      // that could not start: nothing is saved, and the reason is said.
      console.error("compress:", error);
      const reason = error instanceof Error ? error.message : String(error);
      showCompressStatus(translate("compress.failed", { reason }));
    }
  } finally {
    line.finish();
    // A cancelled run's workers still give back the files they hold; the next run needs them.
    await settled;
    button.disabled = false;
    running = false;
  }
}

function clearList(): void {
  compressItems.length = 0;
  renderCompressList();
}

function wirePicker(
  buttonId: string,
  inputId: string,
  folderPicker: ReturnType<typeof desktopFolderPicker> = null,
): void {
  const input = byId<HTMLInputElement>(inputId);
  byId(buttonId).addEventListener("click", (event) => {
    event.stopPropagation(); // the zone around it is a label that would open the file picker again
    if (folderPicker) void addPickedFolder(folderPicker);
    else input.click();
  });
  input.addEventListener("change", () => {
    void addCompressFiles(input.files);
    input.value = ""; // so the same files can be chosen again
  });
}

function listenForDesktopFiles(): void {
  const shell = shellGlobal();
  const events = shell?.event;
  const fs = shell?.fs;
  if (typeof events?.listen !== "function" || typeof fs?.readFile !== "function") return;
  const readFile: ReadFile = (path) => fs.readFile!(path);
  const refused = (error: unknown) => console.error("compress-files: subscription refused", error);
  try {
    void Promise.resolve(
      events.listen("compress-files", (event) => void addDesktopFiles(event?.payload, readFile)),
    ).catch(refused);
  } catch (error) {
    refused(error); // the rest of the page still starts
  }
}

/** Wires the mode buttons, pickers, drop zone, list buttons and, in the desktop window, the event. */
export function setupCompressMode(): void {
  byId("mode-inspect").addEventListener("click", () => setCompressMode(false));
  byId("mode-compress").addEventListener("click", () => setCompressMode(true));
  wirePicker("cpick", "cfiles");
  // The desktop window's file input cannot choose a folder; its folder picker can.
  wirePicker("cpickdir", "cdir", desktopFolderPicker());
  // Dropped files carry no folder path: their names are plain names.
  onFileDrop(byId("cdrop"), (files) => void addCompressFiles(files));
  byId("cclear").addEventListener("click", clearList);
  byId("cmake").addEventListener("click", () => void createZip());
  if (shellGlobal()) {
    // In the desktop window nothing runs in a browser: the note says where the work happens.
    const note = byId("clocal");
    note.dataset.i18n = "compress.localApp";
    note.textContent = translate("compress.localApp");
  }
  listenForDesktopFiles();
}
