import { describe, expect, it } from "vitest";
import { EngineEntryType, makeEntry, type EngineEntry } from "../../src/engine/entry";
import { buildTree, flattenTree, listOrder } from "../../src/engine/tree";
import { foldedDuplicates } from "../../src/engine/verdict";

const FILE = EngineEntryType.FILE;
const DIR = EngineEntryType.DIR;
const LINK = EngineEntryType.SYMBOLIC_LINK;

type Spec = [path: string, type?: number, size?: number];
const entries = (specs: Spec[]): EngineEntry[] =>
  specs.map(([path, type = FILE, size = 1]) => makeEntry(size, path, type));

// The file list as the page sees it: [prefix, name, size, engine path].
function list(specs: Spec[]) {
  const root = buildTree(entries(specs), (e) => ({ name: e.fileName ?? "", size: e.size, enginePath: e.path }));
  return flattenTree(root).map((r) => [r.path, r.file.name, r.file.size, r.file.enginePath]);
}
const rawPaths = (specs: Spec[]) => list(specs).map(([prefix, name]) => `${prefix}${name}`);

describe("file list order", () => {
  it.each<[string, Spec[], string[]]>([
    [
      "a folder's files come where the folder first appeared",
      [["b/1.txt"], ["a.txt"], ["b/2.txt"]],
      ["b/1.txt", "b/2.txt", "a.txt"],
    ],
    ["index names first, by value", [["x.txt"], ["10/a"], ["2/b"], ["1"]], ["1", "2/b", "10/a", "x.txt"]],
    [
      "007 and 4294967295 are no index",
      [["x"], ["007/a"], ["4294967295"], ["4294967294"], ["0"]],
      ["0", "4294967294", "x", "007/a", "4294967295"],
    ],
    [
      "a folder entry fixes the place of its later files",
      [["z/", DIR], ["a.txt"], ["m.txt"], ["z/late.txt"]],
      ["z/late.txt", "a.txt", "m.txt"],
    ],
    ["empty folders and links give nothing", [["docs/", DIR], ["link", LINK], ["f"]], ["f"]],
    ["a link's name still takes its place first", [["ln", LINK], ["a"], ["ln/x"]], ["ln/x", "a"]],
  ])("%s", (_, specs, want) => expect(rawPaths(specs)).toEqual(want));
});

describe("replacement", () => {
  it.each<[string, Spec[], string[]]>([
    ["a file hides what would lie below it", [["a"], ["a/b"]], ["a"]],
    ["a file replaces a folder and everything under it", [["a/b"], ["c"], ["a"]], ["a", "c"]],
    ["a folder or link entry never replaces a file", [["a"], ["a/", DIR], ["a", LINK]], ["a"]],
    ["a file that replaces a folder hides the later entries of that folder", [["a/b/x"], ["a/b"], ["a/b/y"]], ["a/b"]],
    [
      "entries of one folder apart from each other still meet in it",
      [["d/x"], ["e/z"], ["d/y"]],
      ["d/x", "d/y", "e/z"],
    ],
  ])("%s", (_, specs, want) => expect(rawPaths(specs)).toEqual(want));

  it("two files of one path: one reference, at the first's place, with the second's size", () => {
    expect(list([["same.txt", FILE, 5], ["other"], ["same.txt", FILE, 9]])).toEqual([
      ["", "same.txt", 9, "same.txt"],
      ["", "other", 1, "other"],
    ]);
  });
});

describe("files folded into a later file of their path (extraction writes them too)", () => {
  it.each<[string, Spec[], number[]]>([
    ["one path thrice: all but the last", [["same"], ["other"], ["same"], ["same"]], [0, 2]],
    ["a closing slash names the same file", [["a/b/"], ["a/b"]], [0]],
    ["files under a file are not among them", [["a"], ["a/b"], ["a"], ["a/b"]], [0]],
    ["nor are those a later file hides as a folder", [["a/b"], ["a"]], []],
    ["nor folders or links of a file's name", [["a"], ["a/", DIR], ["a", LINK]], []],
  ])("%s", (_, specs, want) => {
    const walk = entries(specs);
    expect(foldedDuplicates(walk, listOrder(walk))).toEqual(want);
  });
});

describe("odd paths", () => {
  it.each<[string, string, string]>([
    ["/etc/passwd", "/etc/", "passwd"],
    ["../../x", "../../", "x"],
    ["a//b", "a//", "b"],
    ["dir\\file.txt", "", "dir\\file.txt"],
    ["a/b/", "a/", ""],
    ["__proto__/constructor", "__proto__/", "constructor"],
  ])("%s gives prefix %j and name %j", (path, prefix, name) => {
    expect(list([[path]])).toEqual([[prefix, name, 1, path]]);
  });

  it("names like __proto__ and constructor stay plain names", () => {
    expect(rawPaths([["__proto__"], ["constructor/x"], ["toString"], ["hasOwnProperty/y"]])).toEqual([
      "__proto__",
      "constructor/x",
      "toString",
      "hasOwnProperty/y",
    ]);
  });

  it("a file with an empty path fails the build; other empty entries pass", () => {
    expect(rawPaths([["", DIR], ["/", DIR], ["a"]])).toEqual(["a"]);
    expect(() => list([["a"], [""]])).toThrow();
  });

  it("a path of 30,000 levels flattens without overflowing the stack", () => {
    const deep = Array.from({ length: 30_000 }, (_, i) => `d${i % 10}`).join("/") + "/leaf";
    const refs = list([[deep], ["top"]]);
    expect(refs.map((r) => r[1])).toEqual(["leaf", "top"]);
    expect(`${refs[0][0]}${refs[0][1]}`).toBe(deep);
  });

  it("501 files give 501 references", () => {
    expect(rawPaths(Array.from({ length: 501 }, (_, i): Spec => [`f${i}.txt`]))).toHaveLength(501);
  });
});
