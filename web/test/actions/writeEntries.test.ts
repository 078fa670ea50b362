import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  pathsMeet,
  writeEntries,
  type EntryBatchLike,
  type EntryPiece,
  type EntrySource,
  type ExtractableItem,
  type WriteProgress,
} from "../../src/actions/writeEntries";
import { asHandle, MemoryFile, MemoryFolder } from "./memoryFolder";

const tick = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

const domTypeMismatch = () => new DOMException("a link holds the folder", "TypeMismatchError");

// Entry data by engine position, as a walk would give it: in position order, cut into batches
// of at most `batchBytes`, an entry's pieces running across batches. A text of null fails.
const data = new Map<number, string | null>();
let nextIndex = 0;

const item = (path: string, text: string | null = `data of ${path}`, blocked = false): ExtractableItem => {
  const index = nextIndex++;
  data.set(index, text);
  return { entry: { path }, blocked, file: { index, size: text === null ? 0 : new TextEncoder().encode(text).length } };
};
const failing = (path: string) => item(path, null);

// Entries whose data fails part-way ("middle": after some of it; "after": once all of it came,
// said in the next batch, as a check over the whole entry would), with the engine's text.
const failures = new Map<number, { when: "middle" | "after"; error: string; reason?: string }>();
const failingLater = (path: string, when: "middle" | "after", error: string, reason?: string) => {
  const made = item(path, `data of ${path}, `.repeat(4));
  failures.set(made.file.index, { when, error, reason });
  return made;
};

function walkSource(batchBytes = 7, asked: number[][] = []): EntrySource {
  return {
    streamEntries(positions) {
      asked.push([...positions]);
      const batches: EntryBatchLike[] = [];
      let bytes: number[] = [];
      let pieces: EntryPiece[] = [];
      const flush = () => {
        batches.push({ data: Uint8Array.from(bytes), entries: pieces });
        bytes = [];
        pieces = [];
      };
      // Failures said after their entry's end, waiting for the next batch.
      let late: EntryPiece[] = [];
      for (const index of [...positions].sort((a, b) => a - b)) {
        const text = data.get(index);
        const failure = failures.get(index);
        if (text === null || text === undefined) {
          pieces.push({
            index,
            start: bytes.length,
            end: bytes.length,
            first: true,
            last: true,
            error: "wrong password",
          });
          continue;
        }
        const encoded = [...new TextEncoder().encode(text)];
        let at = 0;
        let first = true;
        if (failure?.when === "middle") encoded.length = Math.ceil(encoded.length / 2);
        do {
          const room = Math.max(1, batchBytes - bytes.length);
          const part = encoded.slice(at, at + room);
          at += part.length;
          pieces.push({
            index,
            start: bytes.length,
            end: bytes.length + part.length,
            first,
            last: at >= encoded.length,
            error: null,
          });
          bytes.push(...part);
          first = false;
          if (bytes.length >= batchBytes) {
            flush();
            pieces.push(...late);
            late = [];
          }
        } while (at < encoded.length);
        if (failure) {
          const piece = {
            index,
            start: bytes.length,
            end: bytes.length,
            error: failure.error,
            reason: failure.reason,
          };
          if (failure.when === "middle") {
            // The entry's last piece carries the error instead of its end.
            const own = pieces.filter((p) => p.index === index).at(-1) ?? batches.at(-1)!.entries.at(-1)!;
            own.last = false;
            pieces.push({ ...piece, first: false, last: true });
          } else {
            late.push({ ...piece, first: true, last: true });
          }
        }
      }
      flush();
      if (late.length > 0) batches.push({ data: new Uint8Array(0), entries: late });
      let next = 0;
      return {
        next: async () => (next < batches.length ? batches[next++] : null),
        cancel: async () => {
          next = batches.length;
        },
      };
    },
  };
}

/**
 * A source that also offers several walks at once: the positions in `parts` contiguous runs, each
 * a walk of its own whose batches arrive interleaved with the others'. `failAt` makes one walk
 * fail after that many batches.
 */
function partsSource(parts: number, asked: number[][] = [], failAt?: { part: number; after: number }): EntrySource {
  const walks = walkSource(5);
  return {
    streamEntries: (positions) => {
      asked.push([...positions]);
      return walks.streamEntries(positions);
    },
    streamParts(positions) {
      const sorted = [...positions].sort((a, b) => a - b);
      const size = Math.ceil(sorted.length / parts);
      return Array.from({ length: parts }, (_, p) => {
        const run = sorted.slice(p * size, (p + 1) * size);
        asked.push(run);
        const inner = walks.streamEntries(run);
        let given = 0;
        return {
          next: async () => {
            await tick();
            if (failAt?.part === p && given++ >= failAt.after) throw new Error("the worker went away");
            return inner.next();
          },
          cancel: inner.cancel,
        };
      });
    },
  };
}

async function run(folder: MemoryFolder, items: ExtractableItem[], source = walkSource(), targetIsNew = false) {
  const progress: [number, number][] = [];
  const result = await writeEntries(
    asHandle(folder),
    items,
    source,
    (state: WriteProgress) => {
      if (progress.at(-1)?.[0] !== state.files) progress.push([state.files, state.totalFiles]);
    },
    undefined,
    targetIsNew,
  );
  return { written: result.written, progress: progress.filter(([done]) => done > 0), tree: folder.tree() };
}

describe.each([false, true])("writeEntries (small files in batches: %s)", (batches) => {
  beforeAll(() => (MemoryFolder.offerBatches = batches));
  afterAll(() => (MemoryFolder.offerBatches = false));

  it("writes the entries that are not blocked, making the folders on their paths", async () => {
    const result = await run(new MemoryFolder(), [
      item("trip/notes.txt"),
      item("../../Windows/System32/evil.dll", "evil", true),
      item("trip\\photos\\day1.jpg"),
    ]);
    expect(result.tree).toEqual({
      "trip/": "",
      "trip/notes.txt": "data of trip/notes.txt",
      "trip/photos/": "",
      "trip/photos/day1.jpg": "data of trip\\photos\\day1.jpg",
    });
    expect(result).toMatchObject({
      written: 2,
      progress: [
        [1, 2],
        [2, 2],
      ],
    });
  });

  it("asks for every wanted entry in one walk, by position", async () => {
    const asked: number[][] = [];
    const items = [item("a.txt"), item("b.txt", "x", true), item("../c.txt"), item("d.txt")];
    await run(new MemoryFolder(), items, walkSource(7, asked));
    expect(asked).toEqual([[items[0].file.index, items[3].file.index]]);
  });

  it("writes an entry whose data spans many batches, in order", async () => {
    const long = "0123456789".repeat(50);
    const result = await run(new MemoryFolder(), [item("long.txt", long), item("short.txt", "s")], walkSource(3));
    expect(result.tree).toEqual({ "long.txt": long, "short.txt": "s" });
  });

  it("stops when cancelled: the entry being written is taken away, the whole ones stay", async () => {
    const folder = new MemoryFolder();
    const items = [item("one.txt", "first file"), item("two.txt", "second file, longer"), item("three.txt")];
    const cancel = new AbortController();
    let cancelledAt = "";
    const result = await writeEntries(
      asHandle(folder),
      items,
      walkSource(5),
      (state) => {
        // Cancelled half-way through the second file.
        if (state.files === 1 && state.bytes > "first file".length && !cancel.signal.aborted) {
          cancelledAt = JSON.stringify(folder.tree());
          cancel.abort();
        }
      },
      cancel.signal,
    );
    expect(cancelledAt).toContain("two.txt");
    // Entries a cancel left unwritten are not failures.
    expect(result).toMatchObject({ written: 1, cancelled: true, failed: [], failedCount: 0, stopped: null });
    expect(folder.tree()).toEqual({ "one.txt": "first file" });
  });

  it.each([["../notes.txt"], ["a/../../notes.txt"], ["C:/notes.txt"], ["notes.txt:hidden"], ["/"], ["./."]])(
    "skips %j without a progress text, counting it in the total",
    async (path) => {
      const result = await run(new MemoryFolder(), [
        item("a.txt"),
        item("b.txt"),
        item(path),
        item("c.txt"),
        item("d.txt"),
      ]);
      expect(result.written).toBe(4);
      expect(result.progress.at(-1)).toEqual([4, 5]);
      expect(Object.keys(result.tree)).toEqual(["a.txt", "b.txt", "c.txt", "d.txt"]);
    },
  );

  it('writes entries named through "." (as tar -cf x.tar . stores them) under the rest of the name', async () => {
    const result = await run(new MemoryFolder(), [item("./notes.txt"), item("./docs/./a.txt"), item("notes.txt")]);
    expect(result.written).toBe(3);
    expect(result.tree).toEqual({
      "notes.txt": "data of ./notes.txt",
      "docs/": "",
      "docs/a.txt": "data of ./docs/./a.txt",
      "notes (2).txt": "data of notes.txt",
    });
  });

  it("never replaces a file and reuses an existing folder", async () => {
    const folder = MemoryFolder.of({ "project/readme.md": "old readme", "project/src/": "" });
    const result = await run(folder, [
      item("project/readme.md", "new readme"),
      item("project/src/main.c", "int main;"),
    ]);
    expect(result.tree).toEqual({
      "project/": "",
      "project/readme.md": "old readme",
      "project/src/": "",
      "project/src/main.c": "int main;",
      "project/readme (2).md": "new readme",
    });
  });

  it("into a folder that holds files, names are looked up several at once and still given in archive order", async () => {
    const folder = MemoryFolder.of({ "b.txt": "old b", "d/e.txt": "old e" });
    folder.slowLookups = true;
    const names = ["a.txt", "b.txt", "c.txt", "b.txt", "f.txt", "g.txt", "a.txt", "h.txt"];
    const result = await run(folder, [...names.map((name, i) => item(name, String(i))), item("d/e.txt", "new e")]);
    expect(result.tree).toEqual({
      "a.txt": "0",
      "b.txt": "old b",
      "b (2).txt": "1",
      "c.txt": "2",
      "b (3).txt": "3",
      "f.txt": "4",
      "g.txt": "5",
      "a (2).txt": "6",
      "h.txt": "7",
      "d/": "",
      "d/e.txt": "old e",
      "d/e (2).txt": "new e",
    });
    expect(folder.mostLookupsAtOnce).toBeGreaterThan(2);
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

  it.each([false, true])(
    "keeps a file made between the name test and the create (exclusive creates: %s)",
    async (exclusive) => {
      const folder = MemoryFolder.of({ "a.txt": "old" });
      folder.exclusive = exclusive;
      folder.beforeCreate = (name) => {
        if (name === "a (2).txt" && !folder.entries.has(name))
          folder.entries.set(name, new MemoryFile(new TextEncoder().encode("racer")));
      };
      const result = await run(folder, [item("a.txt", "new")]);
      expect(result.tree).toEqual({ "a.txt": "old", "a (2).txt": "racer", "a (3).txt": "new" });
      expect(result.written).toBe(1);
    },
  );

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

  it("into a folder it just made, names need no lookup, and entries of one path still get (2), (3)", async () => {
    const folder = new MemoryFolder();
    const result = await run(
      folder,
      [item("a/x.txt", "1"), item("a/x.txt", "2"), item("a/x (2).txt", "3"), item("x.txt", "4"), item("a/x.txt", "5")],
      walkSource(),
      true,
    );
    expect(result.tree).toEqual({
      "a/": "",
      "a/x.txt": "1",
      "a/x (2).txt": "2",
      "a/x (2) (2).txt": "3",
      "a/x (3).txt": "5",
      "x.txt": "4",
    });
    expect(folder.allLookups()).toBe(0);
  });

  it("into a new folder, a file and a folder of one name: the later one gives way as it would on disk", async () => {
    const result = await run(
      new MemoryFolder(),
      [item("a/b.txt", "in a"), item("a", "file a"), item("c", "file c"), item("c/d.txt", "in c")],
      walkSource(),
      true,
    );
    expect(result.tree).toEqual({ "a/": "", "a/b.txt": "in a", "a (2)": "file a", c: "file c" });
  });

  it.each([false, true])(
    "names that meet on a disk that ignores case never share a file (target made by the run: %s)",
    async (targetIsNew) => {
      const folder = new MemoryFolder();
      folder.caseless = true;
      const result = await run(
        folder,
        [item("Docs/Read.me", "1"), item("docs/read.me", "2"), item("DOCS/READ.ME", "3"), item("Docs/other.txt", "4")],
        walkSource(),
        targetIsNew,
      );
      expect(result.tree).toEqual({
        "Docs/": "",
        "Docs/Read.me": "1",
        "Docs/read (2).me": "2",
        "Docs/READ (3).ME": "3",
        "Docs/other.txt": "4",
      });
      expect(result.written).toBe(4);
    },
  );

  it("writes several files at once, each in order, and never more than a bounded number", async () => {
    const folder = new MemoryFolder();
    let open = 0;
    let most = 0;
    const original = folder.getFileHandle.bind(folder);
    // Every call answers a little later, as a browser's do.
    folder.getFileHandle = async (name, options) => {
      await tick();
      const file = await original(name, options);
      const make = file.createWritable.bind(file);
      file.createWritable = async () => {
        const stream = await make();
        most = Math.max(most, ++open);
        return {
          write: async (data: Blob) => {
            await tick();
            await stream.write(data);
          },
          close: async () => {
            await tick();
            open--;
            await stream.close();
          },
          abort: stream.abort,
        };
      };
      return file;
    };
    const texts = Array.from({ length: 100 }, (_, i) => `file ${i} `.repeat(1 + (i % 4)));
    const result = await run(
      folder,
      texts.map((text, i) => item(`f${i}.txt`, text)),
      walkSource(5),
    );
    expect(result.written).toBe(100);
    expect(result.tree).toEqual(Object.fromEntries(texts.map((text, i) => [`f${i}.txt`, text])));
    expect(most).toBeGreaterThan(1);
    expect(most).toBeLessThanOrEqual(16);
  });

  it("cancelled with several files open: those are taken away, only whole files stay", async () => {
    const folder = new MemoryFolder();
    // Each removal is refused a few times first, as Chromium does while an aborted writer lets go.
    folder.heldAfterAbort = 3;
    const original = folder.getFileHandle.bind(folder);
    folder.getFileHandle = async (name, options) => {
      await tick();
      return original(name, options);
    };
    const texts = Array.from({ length: 60 }, (_, i) => `entry ${i} `.repeat(3));
    const cancel = new AbortController();
    const result = await writeEntries(
      asHandle(folder),
      texts.map((text, i) => item(`e${i}.txt`, text)),
      walkSource(4),
      (state) => {
        if (state.files >= 5) cancel.abort();
      },
      cancel.signal,
      true,
    );
    const tree = folder.tree();
    expect(result.cancelled).toBe(true);
    expect(Object.keys(tree)).toHaveLength(result.written);
    expect(result.written).toBeLessThan(texts.length);
    for (const [name, text] of Object.entries(tree)) expect(text).toBe(texts[Number(name.slice(1, -4))]);
  });

  it("reads several walks at once where the source offers them: every file whole, named as in one walk", async () => {
    const asked: number[][] = [];
    const texts = Array.from({ length: 40 }, (_, i) => `part text ${i} `.repeat(1 + (i % 5)));
    const items = texts.map((text, i) => item(`d${i % 4}/f${i}.txt`, text));
    items.push(item("d1/f1 (2).txt", "numbered already"));
    const result = await run(new MemoryFolder(), items, partsSource(3, asked));
    expect(asked).toHaveLength(3);
    expect(asked.flat().sort((a, b) => a - b)).toEqual(items.map((i) => i.file.index));
    expect(result.written).toBe(41);
    expect(result.progress.at(-1)).toEqual([41, 41]);
    const expected: Record<string, string> = { "d0/": "", "d1/": "", "d2/": "", "d3/": "" };
    texts.forEach((text, i) => (expected[`d${i % 4}/f${i}.txt`] = text));
    expected["d1/f1 (2).txt"] = "numbered already";
    expect(result.tree).toEqual(expected);
  });

  it.each<[string, string[], boolean]>([
    ["distinct paths", ["a/b.txt", "a/c.txt", "b.txt"], false],
    ["one path twice", ["a/b.txt", "x", "a/b.txt"], true],
    ["names that differ only in case", ["Read.me", "READ.ME"], true],
    ["a file where another entry's folder goes", ["a", "a/b"], true],
    ["a folder where a later file goes", ["A/b", "a"], true],
    ["forms of one name", ["caf\u00e9.txt", "cafe\u0301.txt"], true],
    ["a trailing dot Windows drops", ["notes.", "notes"], true],
  ])("one walk, not several, when names could meet: %s", async (_, paths, meet) => {
    expect(pathsMeet(paths.map((path) => path.split("/")))).toBe(meet);
    const asked: number[][] = [];
    const result = await run(
      new MemoryFolder(),
      paths.map((path) => item(path)),
      partsSource(2, asked),
    );
    expect(asked).toHaveLength(meet ? 1 : 2);
    expect(result.written).toBe(paths.length - (paths.includes("a") && paths.includes("a/b") ? 1 : 0));
  });

  it("a walk that fails stops the others: what it never gave is named as failed, only whole files stay", async () => {
    const texts = Array.from({ length: 30 }, (_, i) => `walk ${i} `.repeat(4));
    const items = texts.map((text, i) => item(`w/${i}.txt`, text));
    const folder = new MemoryFolder();
    const result = await writeEntries(asHandle(folder), items, partsSource(3, [], { part: 1, after: 2 }), () => {});
    expect(result.stopped).toBe("other");
    const tree = folder.tree();
    const files = Object.keys(tree).filter((name) => !name.endsWith("/"));
    expect(files.length).toBe(result.written);
    expect(result.written).toBeLessThan(texts.length);
    expect(result.failedCount).toBe(texts.length - result.written);
    expect(result.failed.map((f) => f.path).sort()).toEqual(
      items
        .map((i) => i.entry.path)
        .filter((path) => !(path in tree))
        .sort(),
    );
    for (const name of files) expect(tree[name]).toBe(texts[Number(name.slice(2, -4))]);
  });

  it("names each entry it could not write with its reason, writes the rest, and leaves nothing of the failed ones", async () => {
    const folder = new MemoryFolder();
    folder.refused.add("refused.txt");
    const items = [
      item("ok/first.txt"),
      failing("locked/secret.txt"),
      failingLater("deflate64/big.bin", "middle", "Unsupported ZIP compression method (9: deflate64)"),
      failingLater("flipped/photo.jpg", "middle", "ZIP bad CRC: 0x1 should be 0x2"),
      failingLater("said/kind.txt", "middle", "some text", "password"),
      item("refused.txt"),
      item("ok/last.txt"),
    ];
    const result = await writeEntries(asHandle(folder), items, walkSource(6), () => {});
    expect(result).toMatchObject({ written: 2, failedCount: 5, stopped: null, cancelled: false });
    expect(result.failed).toEqual([
      { path: "locked/secret.txt", reason: "password" },
      { path: "deflate64/big.bin", reason: "unsupported" },
      { path: "flipped/photo.jpg", reason: "damaged" },
      { path: "said/kind.txt", reason: "password" },
      { path: "refused.txt", reason: "disk" },
    ]);
    // The folders made for failed entries go with them.
    expect(folder.tree()).toEqual({
      "ok/": "",
      "ok/first.txt": "data of ok/first.txt",
      "ok/last.txt": "data of ok/last.txt",
    });
  });

  it.each([1, 5, 64])(
    "takes a file away when a check over its whole data fails after its end (batches of %d bytes)",
    async (batchBytes) => {
      const folder = new MemoryFolder();
      const items = [
        item("a.txt"),
        failingLater("sub/b.txt", "after", "File CRC error"),
        item("c.txt"),
        failingLater("d.txt", "after", "whatever", "damaged"),
      ];
      const result = await writeEntries(asHandle(folder), items, walkSource(batchBytes), () => {});
      expect(result).toMatchObject({ written: 2, failedCount: 2 });
      expect(result.failed.map((f) => [f.path, f.reason])).toEqual([
        ["sub/b.txt", "damaged"],
        ["d.txt", "damaged"],
      ]);
      expect(folder.tree()).toEqual({ "a.txt": "data of a.txt", "c.txt": "data of c.txt" });
    },
  );

  it("takes away the folders it made and left empty, never one that was there before", async () => {
    const folder = MemoryFolder.of({ "old/": "", "old/keep.txt": "mine", "empty/": "" });
    const items = [
      item("old/new/a.txt"),
      failing("old/made/deep/b.txt"),
      failing("empty/c.txt"),
      item("kept/x/y.txt"),
      failing("kept/z/w.txt"),
    ];
    await writeEntries(asHandle(folder), items, walkSource(), () => {});
    expect(folder.tree()).toEqual({
      "old/": "",
      "old/keep.txt": "mine",
      "old/new/": "",
      "old/new/a.txt": "data of old/new/a.txt",
      "empty/": "",
      "kept/": "",
      "kept/x/": "",
      "kept/x/y.txt": "data of kept/x/y.txt",
    });
  });

  it("cancelled, takes away the folders it made that hold no whole file", async () => {
    const folder = MemoryFolder.of({ "there/": "" });
    const texts = Array.from({ length: 40 }, (_, i) => `cancel ${i} `.repeat(3));
    const cancel = new AbortController();
    const result = await writeEntries(
      asHandle(folder),
      texts.map((text, i) => item(`there/d${i}/e.txt`, text)),
      walkSource(4),
      (state) => {
        if (state.files >= 3) cancel.abort();
      },
      cancel.signal,
    );
    expect(result.cancelled).toBe(true);
    const tree = folder.tree();
    const made = Object.keys(tree).filter((name) => /^there\/d\d+\/$/.test(name));
    expect(made).toHaveLength(result.written);
    for (const name of made) expect(Object.keys(tree)).toContain(`${name}e.txt`);
    expect(tree).toHaveProperty(["there/"]);
  });

  it("writes nothing when every entry is blocked", async () => {
    const result = await run(new MemoryFolder(), [item("a.exe", "x", true), item("b.exe", "y", true)]);
    expect(result).toEqual({ written: 0, progress: [], tree: {} });
  });
});
