// The four ways a file reaches the page: the picker, the drop zone (web site only: in the desktop
// window the shell takes dropped files), the demo buttons, and the desktop "open-file" event.
import { currentLanguage } from "../i18n";
import { byId, onFileDrop, showError } from "../views/dom";
import type { ArchiveInput } from "../engine/source";
import { openArchive, openSample } from "./openFlow";
import { openErrorText } from "./openError";
import { onInputRelease } from "./state";

/** The desktop shell's page global, present only inside the desktop window. */
interface ShellGlobal {
  /** The system the window runs on ("linux"). */
  os?: { name?: string };
  event?: { listen?: (name: string, handler: (event: { payload: unknown }) => void) => unknown };
  fs?: {
    readFile?: (path: string) => Promise<Uint8Array>;
    /** The emitted file's private address for ranged reads, and its size. */
    rangedFile?: (path: string) => Promise<{ url: string; size: number }>;
    /** Ends a ranged address (and the read grant behind it) once its archive is let go. */
    closeRanged?: (url: string) => Promise<void>;
  };
}

export function shellGlobal(): ShellGlobal | undefined {
  return (window as unknown as { __VESKAR__?: ShellGlobal }).__VESKAR__;
}

/**
 * A name byte that is not UTF-8 crosses from the desktop shell as NUL and two hex digits (so the
 * path reads back exactly); shown, it is the replacement character.
 */
export function shownPathText(path: string): string {
  return path.replace(/\0[0-9a-f]{2}/g, "\uFFFD");
}

/** The file name of a path from the shell: the part behind the last "/" or "\". */
export function fileNameOfPath(path: string): string {
  return shownPathText(path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1)) || "archive";
}

function wireDropZone(): void {
  const drop = byId("drop");
  const picker = byId<HTMLInputElement>("file");
  onFileDrop(drop, (files) => void openArchive(files[0]));
  drop.addEventListener("keydown", (event) => {
    // Keys aimed at the demo buttons inside the zone must still press those buttons.
    if (event.target !== drop) return;
    if (event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    picker.click();
  });
}

function wirePicker(): void {
  const picker = byId<HTMLInputElement>("file");
  picker.addEventListener("change", () => {
    const file = picker.files?.[0];
    if (file) void openArchive(file);
  });
}

/** Installed only when the shell offers both the event subscription and the whole-file read. */
function wireOpenFileEvent(): void {
  const shell = shellGlobal();
  const events = shell?.event;
  const files = shell?.fs;
  if (typeof events?.listen !== "function" || typeof files?.readFile !== "function") return;
  const readFile = files.readFile.bind(files);
  const rangedFile = typeof files.rangedFile === "function" ? files.rangedFile.bind(files) : null;
  const closeRanged = typeof files.closeRanged === "function" ? files.closeRanged.bind(files) : null;
  const subscribed = events.listen("open-file", async ({ payload }) => {
    // An empty path is read like any other, and said as given: nothing is there.
    if (typeof payload !== "string") return;
    const name = fileNameOfPath(payload);
    let input: ArchiveInput;
    try {
      if (rangedFile) {
        // Read where it lies, a slice at a time: never carried whole over the page-call channel.
        const { url, size } = await rangedFile(payload);
        input = { kind: "ranged", url, size, name };
        if (closeRanged) onInputRelease(input, () => void closeRanged(url).catch(() => undefined));
      } else {
        const bytes = await readFile(payload);
        input = new File([bytes as Uint8Array<ArrayBuffer>], name);
      }
    } catch (error) {
      // A path that cannot be read (gone, a folder, a pipe, no access) is said in the error line,
      // above whatever the window shows; the archive open before stays as it was.
      console.error(error);
      showError(openErrorText(payload === "" ? "" : name, error));
      return;
    }
    await openArchive(input);
  });
  // A refused subscription leaves the page without desktop intake; the rest still works.
  Promise.resolve(subscribed).catch((error: unknown) => console.error(error));
}

function wireDemoButtons(): void {
  const demo = (id: string, pick: () => [address: string, displayName: string]) =>
    byId(id).addEventListener("click", (event) => {
      // The buttons sit inside the drop zone's label: keep the click from opening the picker.
      event.preventDefault();
      event.stopPropagation();
      void openSample(...pick());
    });
  demo("sample", () => ["sample.zip", "Jeju-Trip-2026.zip"]);
  demo("sample-names", () =>
    currentLanguage() === "ja"
      ? ["sample-names-ja.zip", "Kyoto-2026.zip"]
      : ["sample-names-ko.zip", "Jeju-2026-old.zip"],
  );
}

/** Wires every intake path, in the order start-up installs them. */
export function wireIntake(): void {
  wireDropZone();
  wirePicker();
  wireOpenFileEvent();
  wireDemoButtons();
}
