import { describe, expect, it } from "vitest";
import { categoryOf, fileCategories, summarize } from "../../src/core/summary";
import { fileEntry, folderEntry, listingOf } from "../listingFixtures";

const files = (...paths: string[]) => paths.map((p) => fileEntry(p));

describe("categoryOf", () => {
  it.each([
    ["photo.JPG", "image"],
    ["notes.tar.gz", "archive"],
    ["README", "other"],
    [".bashrc", "other"],
    ["archive.vmdk", "disk-image"],
    ["disk.udf", "other"],
    ["script.js", "code"],
    ["a/b/Movie.MKV", "video"],
    ["song.opus", "audio"],
    ["thesis.hwpx", "document"],
    ["sheet.numbers", "spreadsheet"],
    ["deck.key", "presentation"],
    ["setup.msi", "executable"],
    ["font.woff2", "font"],
    ["x.toString", "other"],
    ["x.__proto__", "other"],
    ["dir\\clip.webm", "video"],
  ])("%j is %j", (path, category) => {
    expect(categoryOf(path)).toBe(category);
  });

  it("has twelve categories ending with other", () => {
    expect(fileCategories).toEqual([
      "image",
      "video",
      "audio",
      "document",
      "spreadsheet",
      "presentation",
      "code",
      "archive",
      "executable",
      "font",
      "disk-image",
      "other",
    ]);
  });
});

describe("summarize", () => {
  it("summarises an empty listing", () => {
    expect(summarize(listingOf([], { path: "Empty Stuff.zip" }))).toEqual({
      files: 0,
      totalSize: 0,
      byCategory: new Map(),
      singleRootFolder: null,
      suggestedFolder: "Empty Stuff",
      extractionHint: "into-folder",
      projects: [],
      encryptedFiles: 0,
    });
  });

  it.each<[string, ReturnType<typeof fileEntry>[], string | null]>([
    ["one top folder", files("Trip/a.jpg", "Trip/b.mp4"), "Trip"],
    ["a file beside the folder", files("Trip/a.jpg", "Trip/b.mp4", "c.txt"), null],
    ["one file at the root", files("report.pdf"), null],
    ["names compared as exact text", files("Trip/a.jpg", "trip/b.jpg"), null],
    ["backslashes", files("Trip\\a.jpg"), "Trip"],
    ["a lone folder record", [folderEntry("Trip/")], "Trip"],
    ["a folder record and its files", [folderEntry("Trip/"), ...files("Trip/a.jpg")], "Trip"],
    ["a root record names no folder", [folderEntry("/"), ...files("a.txt")], null],
    [
      'files stored through "." (tar -cf x.tar .) lie at the top',
      [folderEntry("./"), ...files("./a.txt", "./b.txt")],
      null,
    ],
    ['a folder stored through "."', [folderEntry("./"), folderEntry("./Trip/"), ...files("./Trip/a.jpg")], "Trip"],
  ])("top folder: %s", (_, entries, folder) => {
    const summary = summarize(listingOf(entries));
    expect(summary.singleRootFolder).toBe(folder);
    expect(summary.extractionHint).toBe(folder === null ? "into-folder" : "as-is");
  });

  it("counts files and sizes, and keeps categories in first-appearance order", () => {
    const summary = summarize(
      listingOf([
        fileEntry("a.txt", { size: 10 }),
        folderEntry("pics/", { size: 999 }),
        fileEntry("pics/b.png", { size: 20 }),
        fileEntry("pics/c.png", { size: 30 }),
      ]),
    );
    expect(summary.files).toBe(3);
    expect(summary.totalSize).toBe(60);
    expect([...summary.byCategory]).toEqual([
      ["document", { count: 1 }],
      ["image", { count: 2 }],
    ]);
  });

  it("counts every file of an encrypted archive", () => {
    const summary = summarize(listingOf(files("a", "b", "c").map((e) => ({ ...e, encrypted: true }))));
    expect(summary.encryptedFiles).toBe(3);
  });

  it.each<[string[], string[]]>([
    [["src/web/app/package.json"], ["node"]],
    [["a/b/c/d/package.json"], []],
    [["PACKAGE.JSON"], ["node"]],
    [
      ["Cargo.toml", "package.json"],
      ["rust", "node"],
    ],
    [
      ["x/MyGame.uproject", "y/MyApp.sln"],
      ["unreal", "dotnet"],
    ],
    [
      ["App.csproj", "build.gradle.kts", "pom.xml"],
      ["dotnet", "java"],
    ],
    [
      ["go.mod", "requirements.txt", "setup.py", "pyproject.toml"],
      ["go", "python"],
    ],
    [
      ["composer.json", "Gemfile", "pubspec.yaml", "project.godot", "ProjectSettings/ProjectVersion.txt"],
      ["php", "ruby", "flutter", "godot", "unity"],
    ],
    [["package.json.bak", "mypackage.json"], []],
    [["\u0131package.json", "Gemf\u0131le"], []],
  ])("projects of %j are %j", (paths, kinds) => {
    expect(summarize(listingOf(files(...paths))).projects).toEqual(kinds);
  });

  it("does not test folder records for markers", () => {
    const summary = summarize(listingOf([folderEntry("package.json/")]));
    expect(summary.projects).toEqual([]);
    expect(summary.files).toBe(0);
  });

  it("suggests the folder from the archive's name", () => {
    expect(summarize(listingOf([], { path: "photos.TAR.GZ" })).suggestedFolder).toBe("photos");
  });
});
