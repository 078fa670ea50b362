import { describe, expect, it } from "vitest";
import { writeEntries, type ExtractableItem } from "../../src/actions/writeEntries";
import { asHandle, MemoryFile, MemoryFolder } from "./memoryFolder";

const domTypeMismatch = () => new DOMException("a link holds the folder", "TypeMismatchError");

const item = (path: string, text = `data of ${path}`, blocked = false): ExtractableItem => ({
  entry: { path },
  blocked,
  file: { extract: async () => new Blob([text]) },
});
const failing = (path: string): ExtractableItem => ({
  entry: { path },
  blocked: false,
  file: { extract: async () => { throw new Error("wrong password"); } },
});

async function run(folder: MemoryFolder, items: ExtractableItem[]) {
  const progress: [number, number][] = [];
  const written = await writeEntries(asHandle(folder), items, (done, total) => progress.push([done, total]));
  return { written, progress, tree: folder.tree() };
}

describe("writeEntries", () => {
  it("writes the entries that are not blocked, making the folders on their paths", async () => {
    const result = await run(new MemoryFolder(), [
      item("trip/notes.txt"),
      item("../../Windows/System32/evil.dll", "evil", true),
      item("trip\\photos\\day1.jpg"),
    ]);
    expect(result.tree).toEqual({
      "trip/": "", "trip/notes.txt": "data of trip/notes.txt",
      "trip/photos/": "", "trip/photos/day1.jpg": "data of trip\\photos\\day1.jpg",
    });
    expect(result).toMatchObject({ written: 2, progress: [[1, 2], [2, 2]] });
  });

  it.each([
    ["./notes.txt"], ["../notes.txt"], ["a/../../notes.txt"], ["C:/notes.txt"], ["notes.txt:hidden"], ["/"],
  ])("skips %j without a progress text, counting it in the total", async (path) => {
    const result = await run(new MemoryFolder(), [item("a.txt"), item("b.txt"), item(path), item("c.txt"), item("d.txt")]);
    expect(result.written).toBe(4);
    expect(result.progress.at(-1)).toEqual([4, 5]);
    expect(Object.keys(result.tree)).toEqual(["a.txt", "b.txt", "c.txt", "d.txt"]);
  });

  it("never replaces a file and reuses an existing folder", async () => {
    const folder = MemoryFolder.of({ "project/readme.md": "old readme", "project/src/": "" });
    const result = await run(folder, [item("project/readme.md", "new readme"), item("project/src/main.c", "int main;")]);
    expect(result.tree).toEqual({
      "project/": "", "project/readme.md": "old readme", "project/src/": "", "project/src/main.c": "int main;",
      "project/readme (2).md": "new readme",
    });
  });

  it("writes two entries of one path under two names", async () => {
    const result = await run(new MemoryFolder(), [item("name.ext", "one"), item("name.ext", "two")]);
    expect(result.tree).toEqual({ "name.ext": "one", "name (2).ext": "two" });
  });

  it("passes over an entry the engine cannot give, leaving no empty file, and goes on", async () => {
    const result = await run(new MemoryFolder(), [failing("secret/locked.txt"), item("open.txt")]);
    expect(result.tree).toEqual({ "open.txt": "data of open.txt" });
    expect(result).toMatchObject({ written: 1, progress: [[1, 2]] });
  });

  it("passes over a name the browser refuses and goes on", async () => {
    const folder = new MemoryFolder();
    folder.refused.add("desktop.ini");
    const result = await run(folder, [item("desktop.ini"), item("ok.txt")]);
    expect(result.tree).toEqual({ "ok.txt": "data of ok.txt" });
  });

  it("passes over an entry whose folder is held by a file, leaving that file as it was", async () => {
    const folder = MemoryFolder.of({ docs: "a file named docs" });
    const result = await run(folder, [item("docs/a.txt"), item("b.txt")]);
    expect(result.tree).toEqual({ docs: "a file named docs", "b.txt": "data of b.txt" });
  });

  it("takes away the file it created when writing fails", async () => {
    const folder = new MemoryFolder();
    const original = folder.getFileHandle.bind(folder);
    folder.getFileHandle = async (name, options) => {
      const file = await original(name, options);
      if (options?.create && name === "broken.bin") file.failWrites = true;
      return file;
    };
    const result = await run(folder, [item("broken.bin"), item("fine.bin")]);
    expect(result.tree).toEqual({ "fine.bin": "data of fine.bin" });
  });

  it.each([false, true])("keeps a file made between the name test and the create (exclusive creates: %s)", async (exclusive) => {
    const folder = MemoryFolder.of({ "a.txt": "old" });
    folder.exclusive = exclusive;
    folder.beforeCreate = (name) => {
      if (name === "a (2).txt" && !folder.entries.has(name)) folder.entries.set(name, new MemoryFile(new TextEncoder().encode("racer")));
    };
    const result = await run(folder, [item("a.txt", "new")]);
    expect(result.tree).toEqual({ "a.txt": "old", "a (2).txt": "racer", "a (3).txt": "new" });
    expect(result.written).toBe(1);
  });

  it("gives an entry up when every create is refused, and goes on", async () => {
    const folder = new MemoryFolder();
    folder.exclusive = true;
    const sub = await folder.getDirectoryHandle("bad", { create: true });
    sub.getFileHandle = async (name, options) => {
      if (options?.create) throw domTypeMismatch();
      throw new DOMException("missing", "NotFoundError");
    };
    const result = await run(folder, [item("bad/a.txt"), item("b.txt")]);
    expect(result.tree).toEqual({ "bad/": "", "b.txt": "data of b.txt" });
  });

  it("writes nothing when every entry is blocked", async () => {
    const result = await run(new MemoryFolder(), [item("a.exe", "x", true), item("b.exe", "y", true)]);
    expect(result).toEqual({ written: 0, progress: [], tree: {} });
  });
});
