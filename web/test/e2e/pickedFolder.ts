// The folder picker of the page tests: it answers with the folder "picked" of the
// origin-private file system, which the tests then read back.
import type { Page } from "playwright-core";

/** An init script: the folder picker answers with the folder "picked" of the origin-private file system. */
export const pickPrivateFolder = () => {
  (window as unknown as { showDirectoryPicker: unknown }).showDirectoryPicker = async (options: { mode?: string }) => {
    if (options?.mode !== "readwrite") throw new Error("expected read-write access");
    const root = await navigator.storage.getDirectory();
    return root.getDirectoryHandle("picked", { create: true });
  };
};

/** Every file under the picked folder as path → base64 bytes; folders as path ending in "/". */
export function pickedTree(page: Page): Promise<Record<string, string>> {
  return page.evaluate(async () => {
    const out: Record<string, string> = {};
    const walk = async (folder: FileSystemDirectoryHandle, prefix: string) => {
      for await (const [name, handle] of folder as unknown as AsyncIterable<[string, FileSystemHandle]>) {
        if (handle.kind === "file") {
          const bytes = new Uint8Array(await (await (handle as FileSystemFileHandle).getFile()).arrayBuffer());
          let text = "";
          for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
          out[prefix + name] = btoa(text);
        } else {
          out[prefix + name + "/"] = "";
          await walk(handle as FileSystemDirectoryHandle, prefix + name + "/");
        }
      }
    };
    const root = await navigator.storage.getDirectory();
    await walk(await root.getDirectoryHandle("picked", { create: true }), "");
    return out;
  });
}

export const filesOf = (tree: Record<string, string>) =>
  Object.keys(tree)
    .filter((k) => !k.endsWith("/"))
    .sort();
