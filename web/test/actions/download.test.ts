import { describe, expect, it } from "vitest";
import { fixedZipName } from "../../src/actions/download";

describe("fixedZipName", () => {
  it.each([
    ["Jeju-2026-old.zip", "Jeju-2026-old-fixed.zip"],
    ["PHOTOS.ZIP", "PHOTOS-fixed.zip"],
    ["Mixed.Zip", "Mixed-fixed.zip"],
    ["archive", "archive-fixed.zip"],
    ["a.zip.zip", "a.zip-fixed.zip"],
    ["backup.tar.gz", "backup.tar.gz-fixed.zip"],
    [".zip", "-fixed.zip"],
    ["사진.zip", "사진-fixed.zip"],
    ["zip", "zip-fixed.zip"],
  ])("%j saves as %j", (name, fixed) => {
    expect(fixedZipName(name)).toBe(fixed);
  });
});
