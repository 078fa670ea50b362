// Release tags and version order.
import { describe, expect, it } from "vitest";
import { isVersionGreater, stripVersionPrefix } from "../../src/admin/version";

describe("isVersionGreater", () => {
  it.each<[string, string, boolean]>([
    ["25.1", "25.01", false],
    ["25.01", "25.1", false],
    ["25.10", "25.9", true],
    ["25.9", "25.10", false],
    ["25.10", "25.01", true],
    ["25.01", "24.99", true],
    ["26.03", "25.01", true],
    ["0.4.0", "0.4", false],
    ["0.4.1", "0.4", true],
    // Parts after the third do not count.
    ["1.2.3.9", "1.2.3.1", false],
    // An empty part reads as 0.
    ["1..1", "1.0.0", true],
    ["", "0", false],
    // A part that is not a number is never greater, and ends the comparison there.
    ["25.x", "25.01", false],
    ["25.01", "25.x", false],
    ["25.x", "25.x", false],
    ["26.x", "25.01", true],
    ["25.01-beta", "25.01", false],
    ["1e2", "99", false],
  ])("%j > %j is %s", (a, b, greater) => {
    expect(isVersionGreater(a, b)).toBe(greater);
  });
});

describe("stripVersionPrefix", () => {
  it.each<[string | null, string | null]>([
    ["v0.4.0", "0.4.0"],
    ["vv1", "v1"],
    ["0.4.0", "0.4.0"],
    ["v", ""],
    ["V1", "V1"],
    [null, null],
  ])("%j → %j", (tag, version) => {
    expect(stripVersionPrefix(tag)).toBe(version);
  });
});
