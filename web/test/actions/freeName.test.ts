import { describe, expect, it } from "vitest";
import { freeName, splitName, type NameKind } from "../../src/actions/freeName";
import { MemoryFolder } from "./memoryFolder";

describe("freeName", () => {
  it.each<[string, Record<string, string>, string, NameKind, string]>([
    ["a free name stays", {}, "report.pdf", "file", "report.pdf"],
    ["report.pdf", { "report.pdf": "" }, "report.pdf", "file", "report (2).pdf"],
    ["report.pdf twice", { "report.pdf": "", "report (2).pdf": "" }, "report.pdf", "file", "report (3).pdf"],
    ["only the last ending moves", { "archive.tar.gz": "" }, "archive.tar.gz", "file", "archive.tar (2).gz"],
    ["a leading dot is no ending", { ".env": "" }, ".env", "file", ".env (2)"],
    ["no ending", { Makefile: "" }, "Makefile", "file", "Makefile (2)"],
    ["a folder keeps its dots", { "photos.2024/": "" }, "photos.2024", "dir", "photos.2024 (2)"],
    ["an existing (2) gives (3)", { "a.txt": "", "a (2).txt": "" }, "a.txt", "file", "a (3).txt"],
    ["a gap is filled", { "a.txt": "", "a (3).txt": "" }, "a.txt", "file", "a (2).txt"],
    ["a folder holds the file name", { "photos/": "" }, "photos", "file", "photos (2)"],
    ["a file holds the folder name", { "notes.txt": "" }, "notes.txt", "dir", "notes.txt (2)"],
    ["a trailing dot", { "name.": "" }, "name.", "file", "name (2)."],
    ["Hangul", { "사진.jpg": "" }, "사진.jpg", "file", "사진 (2).jpg"],
  ])("%s", async (_label, tree, wanted, kind, expected) => {
    expect(await freeName(MemoryFolder.of(tree), wanted, kind)).toBe(expected);
  });

  it.each<[string, NameKind, [string, string]]>([
    ["report.pdf", "file", ["report", ".pdf"]],
    ["archive.tar.gz", "file", ["archive.tar", ".gz"]],
    [".env", "file", [".env", ""]],
    ["photos.2024", "dir", ["photos.2024", ""]],
  ])("splitName(%j, %s)", (name, kind, parts) => {
    expect(splitName(name, kind)).toEqual(parts);
  });
});
