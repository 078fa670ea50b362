// The desktop window's folder choice for compress mode: its web view's file input cannot pick a
// folder, so the folder picker is walked instead, naming files as a folder input would.

/** The part of a folder handle the walk needs. */
export interface WalkFolder {
  readonly name: string;
  entries(): AsyncIterable<[string, WalkFolder | WalkFile]>;
}
export interface WalkFile {
  readonly kind: "file";
  getFile(): Promise<File>;
}

type Picker = (options: { mode: "read" }) => Promise<WalkFolder>;

/** The window's folder picker, when the page runs in the desktop window; else null. */
export function desktopFolderPicker(): Picker | null {
  const scope = window as unknown as { __VESKAR__?: unknown; showDirectoryPicker?: Picker };
  return scope.__VESKAR__ && typeof scope.showDirectoryPicker === "function"
    ? scope.showDirectoryPicker.bind(window)
    : null;
}

/**
 * Every file below `folder` as [name, file], the name being its path from the folder with the
 * folder's own name first ("photos/2024/b.jpg"). A file or sub-folder that cannot be read is
 * passed over.
 */
export async function filesOfFolder(folder: WalkFolder, prefix = folder.name): Promise<Array<[string, File]>> {
  const out: Array<[string, File]> = [];
  let listed: Array<[string, WalkFolder | WalkFile]>;
  try {
    listed = [];
    for await (const pair of folder.entries()) listed.push(pair);
  } catch {
    return out;
  }
  for (const [name, handle] of listed) {
    const path = `${prefix}/${name}`;
    if ("kind" in handle && handle.kind === "file") {
      try {
        out.push([path, await handle.getFile()]);
      } catch {
        // Gone or unreadable since the listing: left out, like a file input's vanished file.
      }
    } else {
      out.push(...(await filesOfFolder(handle as WalkFolder, path)));
    }
  }
  return out;
}
