import { beforeEach, describe, expect, it } from "vitest";
import { setLanguage } from "../../src/i18n";
import { openErrorReason, openErrorText } from "../../src/intake/openError";

beforeEach(() => setLanguage("en"));

describe("the open error in plain words", () => {
  it.each([
    ["Unrecognized archive format", "err.why.format"],
    ["The archive header is encrypted, but currently not supported", "err.why.encryptedList"],
    ["Truncated 7-Zip file body", "err.why.damaged"],
    ["Cannot read the archive", "err.why.damaged"],
    ["bzip decompression failed", "err.why.damaged"],
    ['Can\'t initialize filter; unable to run program "zstd -d -q"', "err.why.method"],
    ["Xar not supported on this platform", "err.why.method"],
    ["The archive does not fit in the engine's memory", "err.why.memory"],
    ["Something new the engine says", null],
    // The window's refusals of a launched path; the path itself may hold any engine word.
    ["no such file: /home/u/truncated.zip", "err.why.missing"],
    ["is a folder: /home/u/damaged.zip", "err.why.folder"],
    ["not a regular file: /home/u/pipe.zip", "err.why.notFile"],
    ["name too long: /home/u/damaged.zip", "err.why.nameTooLong"],
    ["permission denied: /home/u/locked.zip", "err.why.unreadable"],
    ["failed to read file at path: /home/u/x.zip", "err.why.unreadable"],
    ["the file is empty", "err.why.empty"],
    ["archive: no such file: x", null],
  ])("%s → %s", (message, key) => {
    expect(openErrorReason(message)).toBe(key);
  });

  it("names the file and passes an unknown engine text through as text", () => {
    expect(openErrorText("a<b>.zip", new Error("Something new"))).toBe(
      "Couldn't open “a<b>.zip”: the archive engine reported “Something new”.",
    );
    expect(openErrorText("x.rar", new Error(""))).toBe("Couldn't open this file as an archive.");
  });
});
