import { describe, expect, it } from "vitest";
import {
  finalize,
  findingCodes,
  findingTable,
  isFindingCode,
  makeFindings,
  mergeInspections,
  severityRank,
  type Finding,
  type FindingCode,
  type InspectionResult,
} from "../../src/core/findings";

function finding(code: FindingCode, count = 1, samples: string[] = []): Finding {
  const { severity, message } = findingTable.get(code)!;
  return { code, severity, message, count, samples };
}

const codes = (result: InspectionResult) => result.findings.map((f) => f.code);

describe("finding vocabulary", () => {
  it("holds 36 codes in their defined order, with 14 danger, 15 warn and 7 info", () => {
    expect(findingCodes).toEqual([
      "PATH_TRAVERSAL",
      "ABSOLUTE_PATH",
      "LINK_ENTRY",
      "ALTERNATE_DATA_STREAM",
      "RESERVED_NAME",
      "CONTROL_CHARS",
      "BIDI_OVERRIDE",
      "DECOY_EXTENSION",
      "PADDED_EXTENSION",
      "ENCRYPTED_EXECUTABLE",
      "EXECUTABLE",
      "MACRO_DOCUMENT",
      "DISK_IMAGE",
      "COMPRESSION_BOMB",
      "VERY_LARGE",
      "MANY_ENTRIES",
      "DUPLICATE_PATH",
      "SECRET_FILE",
      "NESTED_ARCHIVE",
      "ENCRYPTED",
      "LONG_PATH",
      "ENGINE_WARNING",
      "OVERLAPPING_ENTRIES",
      "NAME_MISMATCH",
      "NESTED_DANGER",
      "NESTED_CAUTION",
      "WEAK_ENCRYPTION",
      "OFFICE_MACRO",
      "OFFICE_OLE_OBJECT",
      "OFFICE_REMOTE_TEMPLATE",
      "HIDDEN_EXECUTABLE",
      "LNK_COMMAND",
      "HIDDEN_DATA",
      "MAC_NAMES",
      "SYSTEM_JUNK",
      "DAMAGED_ARCHIVE",
    ]);
    const bySeverity = (s: string) => findingCodes.filter((c) => findingTable.get(c)!.severity === s);
    expect(bySeverity("danger")).toEqual([
      "PATH_TRAVERSAL",
      "ABSOLUTE_PATH",
      "LINK_ENTRY",
      "ALTERNATE_DATA_STREAM",
      "BIDI_OVERRIDE",
      "DECOY_EXTENSION",
      "PADDED_EXTENSION",
      "ENCRYPTED_EXECUTABLE",
      "COMPRESSION_BOMB",
      "OVERLAPPING_ENTRIES",
      "NESTED_DANGER",
      "OFFICE_REMOTE_TEMPLATE",
      "HIDDEN_EXECUTABLE",
      "LNK_COMMAND",
    ]);
    expect(bySeverity("warn")).toEqual([
      "RESERVED_NAME",
      "CONTROL_CHARS",
      "EXECUTABLE",
      "MACRO_DOCUMENT",
      "DISK_IMAGE",
      "VERY_LARGE",
      "MANY_ENTRIES",
      "DUPLICATE_PATH",
      "SECRET_FILE",
      "NAME_MISMATCH",
      "NESTED_CAUTION",
      "OFFICE_MACRO",
      "OFFICE_OLE_OBJECT",
      "HIDDEN_DATA",
      "DAMAGED_ARCHIVE",
    ]);
    expect(bySeverity("info")).toEqual([
      "NESTED_ARCHIVE",
      "ENCRYPTED",
      "LONG_PATH",
      "ENGINE_WARNING",
      "WEAK_ENCRYPTION",
      "MAC_NAMES",
      "SYSTEM_JUNK",
    ]);
  });

  it("blocks by rule, not by severity: six entry rules and the overlap check", () => {
    expect(findingCodes.filter((c) => findingTable.get(c)!.blocks)).toEqual([
      "PATH_TRAVERSAL",
      "ABSOLUTE_PATH",
      "LINK_ENTRY",
      "ALTERNATE_DATA_STREAM",
      "RESERVED_NAME",
      "CONTROL_CHARS",
      "OVERLAPPING_ENTRIES",
    ]);
  });

  it("keeps the quotes and the em dash that belong to the messages", () => {
    expect(findingTable.get("PATH_TRAVERSAL")!.message).toBe(
      'Entry path escapes the destination folder with "..". Blocked.',
    );
    expect(findingTable.get("ALTERNATE_DATA_STREAM")!.message).toContain('":"');
    expect(findingTable.get("DECOY_EXTENSION")!.message).toContain('"invoice.pdf.exe"');
    expect(findingTable.get("HIDDEN_DATA")!.message).toContain("normal end \u2014 a technique");
  });

  it.each([
    ["PATH_TRAVERSAL", true],
    ["SYSTEM_JUNK", true],
    ["path_traversal", false],
    ["toString", false],
    ["__proto__", false],
    ["constructor", false],
    ["", false],
  ])("isFindingCode(%j) is %s", (text, known) => {
    expect(isFindingCode(text)).toBe(known);
  });

  it.each([
    ["danger", 2],
    ["warn", 1],
    ["info", 0],
    ["Danger", 0],
    ["", 0],
  ])("severityRank(%j) is %d", (severity, rank) => {
    expect(severityRank(severity)).toBe(rank);
  });
});

describe("finalize", () => {
  it.each<[FindingCode[], string]>([
    [[], "safe"],
    [["NESTED_ARCHIVE", "MAC_NAMES"], "safe"],
    [["NESTED_ARCHIVE", "EXECUTABLE", "MAC_NAMES"], "caution"],
    [["NESTED_ARCHIVE", "EXECUTABLE", "BIDI_OVERRIDE"], "danger"],
    [["RESERVED_NAME"], "caution"],
  ])("level of %j is %s", (list, level) => {
    expect(
      finalize(
        list.map((c) => finding(c)),
        [],
      ).level,
    ).toBe(level);
  });

  it("sorts by severity, stable within one severity, and leaves the input alone", () => {
    const input = (["EXECUTABLE", "DECOY_EXTENSION", "SECRET_FILE", "PATH_TRAVERSAL"] as const).map((c) => finding(c));
    const result = finalize(input, []);
    expect(codes(result)).toEqual(["DECOY_EXTENSION", "PATH_TRAVERSAL", "EXECUTABLE", "SECRET_FILE"]);
    expect(input.map((f) => f.code)).toEqual(["EXECUTABLE", "DECOY_EXTENSION", "SECRET_FILE", "PATH_TRAVERSAL"]);
  });

  it("keeps each blocked path once, at its first position", () => {
    expect(finalize([], ["b", "a", "b", "c", "a"]).blocked).toEqual(["b", "a", "c"]);
    const reserved = finalize([finding("RESERVED_NAME", 1, ["CON"])], ["CON"]);
    expect(reserved).toEqual({
      level: "caution",
      findings: [finding("RESERVED_NAME", 1, ["CON"])],
      blocked: ["CON"],
      blockedEntries: [],
    });
  });
});

describe("makeFindings", () => {
  const names = Array.from({ length: 25 }, (_, i) => `n${i}`);

  it.each([
    ["samples only", { code: "OVERLAPPING_ENTRIES", samples: names }, 25, names.slice(0, 20)],
    ["count beats samples", { code: "EXECUTABLE", count: 7, samples: ["a", "b", "c"] }, 7, ["a", "b", "c"]],
    ["neither", { code: "EXECUTABLE" }, 1, []],
    ["empty samples", { code: "EXECUTABLE", samples: [] }, 0, []],
    ["count 0", { code: "EXECUTABLE", count: 0 }, 0, []],
  ] as const)("%s", (_, input, count, samples) => {
    const [made] = makeFindings([input]);
    expect(made).toEqual({ ...finding(input.code), count, samples });
  });

  it("makes one finding per input in input order, without joining equal codes", () => {
    const made = makeFindings([{ code: "EXECUTABLE" }, { code: "PATH_TRAVERSAL" }, { code: "EXECUTABLE" }]);
    expect(made.map((f) => f.code)).toEqual(["EXECUTABLE", "PATH_TRAVERSAL", "EXECUTABLE"]);
    expect(made[0].severity).toBe("warn");
    expect(made[1].severity).toBe("danger");
  });
});

describe("mergeInspections", () => {
  const first = () =>
    finalize(
      [
        finding("PATH_TRAVERSAL", 1, ["../x"]),
        finding("EXECUTABLE", 5, ["b.exe", "c.exe"]),
        finding("ENCRYPTED", 2, ["e"]),
      ],
      ["../x", "z"],
    );

  it("takes the larger count and adds only new samples, up to 20", () => {
    const merged = mergeInspections(first(), { findings: [finding("EXECUTABLE", 3, ["a.exe", "b.exe"])], blocked: [] });
    expect(merged.findings.find((f) => f.code === "EXECUTABLE")).toEqual(
      finding("EXECUTABLE", 5, ["b.exe", "c.exe", "a.exe"]),
    );
    const bigger = mergeInspections(first(), { findings: [finding("EXECUTABLE", 9, [])], blocked: [] });
    expect(bigger.findings.find((f) => f.code === "EXECUTABLE")!.count).toBe(9);
  });

  it("adds no sample to a full list, but still takes the larger count", () => {
    const full = Array.from({ length: 20 }, (_, i) => `f${i}`);
    const merged = mergeInspections(finalize([finding("EXECUTABLE", 20, full)], []), {
      findings: [finding("EXECUTABLE", 30, ["new.exe"])],
      blocked: [],
    });
    expect(merged.findings[0]).toEqual(finding("EXECUTABLE", 30, full));
  });

  it("places a code only the second has after the first's codes of equal severity", () => {
    const merged = mergeInspections(first(), {
      findings: [finding("SECRET_FILE"), finding("LINK_ENTRY", 1, ["l"])],
      blocked: ["l", "../x"],
    });
    expect(codes(merged)).toEqual(["PATH_TRAVERSAL", "LINK_ENTRY", "EXECUTABLE", "SECRET_FILE", "ENCRYPTED"]);
    expect(merged.blocked).toEqual(["../x", "z", "l"]);
  });

  it("derives the level afresh: caution plus an overlap is danger", () => {
    const caution = finalize([finding("EXECUTABLE")], []);
    expect(caution.level).toBe("caution");
    const merged = mergeInspections(caution, {
      findings: makeFindings([{ code: "OVERLAPPING_ENTRIES", samples: ["a", "b"] }]),
      blocked: ["a", "b"],
    });
    expect(merged.level).toBe("danger");
    expect(merged.blocked).toEqual(["a", "b"]);
  });

  it("gives the first result back when the second is empty, and changes neither input", () => {
    const one = first();
    const snapshot = structuredClone(one);
    const second = { findings: [finding("EXECUTABLE", 3, ["a.exe"])], blocked: ["q"] };
    const secondSnapshot = structuredClone(second);
    expect(mergeInspections(one, { findings: [], blocked: [] })).toEqual(snapshot);
    mergeInspections(one, second);
    expect(one).toEqual(snapshot);
    expect(second).toEqual(secondSnapshot);
  });
});
