import { describe, expect, it } from "vitest";
import {
  baseName,
  extensionOf,
  formatSize,
  pathSegments,
  suggestedFolderName,
  toPosixPath,
} from "../../src/core/listing";

describe("path helpers", () => {
  it.each([
    ["/a//b/", ["a", "b"]],
    ["a\\..\\b", ["a", "..", "b"]],
    ["a/./b", ["a", ".", "b"]],
    ["", []],
    ["/", []],
    ["\\\\server\\share\\x", ["server", "share", "x"]],
    ["C:/x", ["C:", "x"]],
  ])("pathSegments(%j)", (path, segments) => {
    expect(pathSegments(path)).toEqual(segments);
  });

  it("toPosixPath turns every backslash into a slash and nothing else", () => {
    expect(toPosixPath("a\\b\\\\c/d")).toBe("a/b//c/d");
  });

  it.each([
    ["dir.d/README", ""],
    ["Photo.JPG", "jpg"],
    [".env", ""],
    [".bashrc", ""],
    ["name.", ""],
    ["archive.tar.gz", "gz"],
    ["dir\\file.TXT", "txt"],
    ["", ""],
    ["/", ""],
    ["a/b/", ""],
    ["a/b.c/", "c"],
    ["..", ""],
    ["x.ÄRGER", "ärger"],
  ])("extensionOf(%j) is %j", (path, ext) => {
    expect(extensionOf(path)).toBe(ext);
  });

  it.each([
    ["a/b/c.txt", "c.txt"],
    ["a\\b", "b"],
    ["dir/", "dir"],
    ["", ""],
    ["/", ""],
  ])("baseName(%j) is %j", (path, name) => {
    expect(baseName(path)).toBe(name);
  });
});

describe("suggestedFolderName", () => {
  it.each([
    ["Jeju-Trip-2026.zip", "Jeju-Trip-2026"],
    ["photos.TAR.GZ", "photos"],
    ["x.tar.bz2", "x"],
    ["x.tar.lzma", "x"],
    ["x.tar.zst", "x"],
    ["backup.part1.rar", "backup"],
    ["backup.PART12.RAR", "backup"],
    ["data.7z.001", "data"],
    ["data.zip.002", "data"],
    ["data.7z.0001", "data.7z"],
    ["x.tgz", "x"],
    ["a.b.c.zip", "a.b.c"],
    ["a:b?.zip", "a_b_"],
    ['<a>|"*.zip', "_a____"],
    ["tab\there.zip", "tab_here"],
    ["name .zip", "name"],
    ["name. . .zip", "name"],
    ["\u00a0name\u3000.zip", "name"],
    ["\ufeffname\u2028.zip", "name"],
    ["archive", "archive"],
    [".zip", "extracted"],
    ["...", "extracted"],
    ["", "extracted"],
    ["con.zip", "con"],
    ["C:\\Users\\a\\file.zip", "file"],
    ["/home/u/backup.tar.xz", "backup"],
    ["trailing.", "trailing"],
  ])("%j gives %j", (fileName, folder) => {
    expect(suggestedFolderName(fileName)).toBe(folder);
  });
});

describe("formatSize", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1280, "1.3 KB"],
    [1536, "1.5 KB"],
    [1792, "1.8 KB"],
    [102399, "100.0 KB"],
    [102400, "100 KB"],
    [102912, "101 KB"],
    [262144, "256 KB"],
    [1048575, "1024 KB"],
    [1048576, "1.0 MB"],
    [1073741824, "1.0 GB"],
    [1099511627776, "1.0 TB"],
    [1024 * 1099511627776, "1024 TB"],
    [5000 * 1099511627776, "5000 TB"],
  ])("%d bytes are %j", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});
