// Names of paths from the desktop shell: the part behind the last separator, shown lossy where the
// shell escaped bytes that are not UTF-8 (NUL and two hex digits).
import { describe, expect, it } from "vitest";
import { fileNameOfPath, shownPathText } from "../../src/intake/wiring";

describe("file names of shell paths", () => {
  it.each([
    ["/home/u/a.zip", "a.zip"],
    ["C:\\Temp\\a.zip", "a.zip"],
    ["C:\\Temp\\", "archive"],
    ["/home/u/\u0000ff\u0000fe-odd.zip", "\uFFFD\uFFFD-odd.zip"],
    ["/home/\u0000ffdir/plain.zip", "plain.zip"],
    ["/home/u/\uc0ac\uc9c4.zip", "\uc0ac\uc9c4.zip"],
  ])("%j is named %j", (path, name) => {
    expect(fileNameOfPath(path)).toBe(name);
  });

  it("shows only the shell's escapes as replacement characters", () => {
    expect(shownPathText("a\u0000zz\u0000c3(")).toBe("a\u0000zz\uFFFD(");
  });
});
