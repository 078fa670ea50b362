import { describe, expect, it } from "vitest";
import { finalize, findingTable, type Finding, type FindingCode } from "../../src/core/findings";
import { blockedBy, combineVerdicts } from "../../src/core/openVerdict";
import { fileEntry } from "../listingFixtures";

function finding(code: FindingCode): Finding {
  const { severity, message } = findingTable.get(code)!;
  return { code, severity, message, count: 1, samples: [] };
}

const entry = (rawPath: string, index?: number) => fileEntry(rawPath, index === undefined ? {} : { index });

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
