import { describe, expect, it } from "vitest";
import { finalize, findingTable, type Finding, type FindingCode } from "../../src/core/findings";
import type { ListingEntry } from "../../src/core/listing";
import { blockedBy, combineVerdicts } from "../../src/core/openVerdict";

function finding(code: FindingCode): Finding {
  const { severity, message } = findingTable.get(code)!;
  return { code, severity, message, count: 1, samples: [] };
}

function entry(rawPath: string, index?: number): ListingEntry {
  return {
    rawPath,
    path: rawPath,
    isDir: false,
    size: 1,
    packedSize: null,
    modified: null,
    encrypted: false,
    crc: null,
    method: null,
    attributes: null,
    isSymlink: false,
    linkTarget: null,
    ...(index === undefined ? {} : { index }),
  };
}

describe("the verdict of an opened archive", () => {
  // The raw directory names entry 1 in full; the engine cut its name at the NUL.
  const listed = finalize([finding("EXECUTABLE")], []);
  const directory = { findings: [finding("CONTROL_CHARS")], blocked: ["a.txt\0.exe"], blockedEntries: [1] };
  const inspection = combineVerdicts(listed, directory, [finding("HIDDEN_DATA")]);

  it("keeps every source's findings and the directory's blocked entries", () => {
    expect(inspection.findings.map((f) => f.code).sort()).toEqual(["CONTROL_CHARS", "EXECUTABLE", "HIDDEN_DATA"]);
    expect(inspection.blockedEntries).toEqual([1]);
  });

  it.each([
    ["the blocked position under a shortened name", entry("a.txt", 1), true],
    ["the shortened name at another position", entry("a.txt", 2), false],
    ["the blocked name where no position applies", entry("a.txt\0.exe"), true],
    ["an entry nothing blocks", entry("b.txt", 0), false],
  ])("blocked or not: %s", (_name, listedEntry, blocked) => {
    expect(blockedBy(inspection)(listedEntry)).toBe(blocked);
  });
});
