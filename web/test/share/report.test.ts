import { describe, expect, it } from "vitest";
import { fileCategories } from "../../src/core/summary";
import { makeFindings } from "../../src/core/findings";
import {
  buildReport,
  decodeReport,
  encodeReport,
  isReportInteger,
  reportType,
  validateReport,
  type ReportInspection,
  type ReportSummary,
  type ShareReport,
} from "../../src/share/report";

const summary: ReportSummary = {
  files: 12,
  totalSize: 3_400_000,
  byCategory: new Map([
    ["document", { count: 2 }],
    ["image", { count: 7 }],
    ["executable", { count: 3 }],
  ]),
};
const inspection: ReportInspection = {
  level: "danger",
  findings: makeFindings([
    { code: "PATH_TRAVERSAL", count: 1 },
    { code: "EXECUTABLE", count: 3 },
  ]),
  blocked: ["../../evil.dll"],
};

const valid = (): Record<string, unknown> => ({
  v: 1,
  name: "trip.zip",
  type: "zip",
  files: 3,
  size: 1024,
  level: "caution",
  blocked: 0,
  cats: { image: 2, code: 1 },
  findings: [["EXECUTABLE", 1, "warn"]],
  encoding: "euc-kr",
});

/** base64url of arbitrary text, the way a hand-made link would carry it. */
const b64url = (text: string) => Buffer.from(text, "utf8").toString("base64url");

describe("buildReport", () => {
  it("writes the fields in link order, name and encoding only when given", () => {
    const report = buildReport("Photos.ZIP", "zip", summary, inspection, "euc-kr");
    expect(Object.keys(report)).toEqual([
      "v",
      "name",
      "type",
      "files",
      "size",
      "level",
      "blocked",
      "cats",
      "findings",
      "encoding",
    ]);
    expect(report).toEqual({
      v: 1,
      name: "Photos.ZIP",
      type: "zip",
      files: 12,
      size: 3_400_000,
      level: "danger",
      blocked: 1,
      cats: { document: 2, image: 7, executable: 3 },
      findings: [
        ["PATH_TRAVERSAL", 1, "danger"],
        ["EXECUTABLE", 3, "warn"],
      ],
      encoding: "euc-kr",
    });
    expect(Object.keys(report.cats)).toEqual(["document", "image", "executable"]);
  });

  it.each([
    ["no name", null],
    ["empty name", ""],
  ])("leaves out the name field for %s", (_label, name) => {
    const report = buildReport(name, null, summary, inspection, null);
    expect("name" in report).toBe(false);
    expect("encoding" in report).toBe(false);
    expect(report.type).toBeNull();
  });

  it("cuts a long name to 200 UTF-16 units, keeping a split surrogate as a \\u escape", () => {
    expect(buildReport("n".repeat(250), null, summary, inspection).name).toBe("n".repeat(200));
    const split = "a".repeat(199) + "😀tail";
    const report = buildReport(split, null, summary, inspection);
    expect(report.name).toHaveLength(200);
    const json = Buffer.from(encodeReport(report), "base64url").toString("utf8");
    expect(json).toContain('"name":"' + "a".repeat(199) + '\\ud83d"');
  });

  it("caps counts a receiver could not accept", () => {
    const huge = { ...summary, totalSize: 2 ** 63 };
    const report = buildReport(null, null, huge, inspection);
    expect(report.size).toBe(999_999_999_999_999);
    expect(decodeReport(encodeReport(report))).toEqual(report);
  });
});

describe("reportType", () => {
  it.each([
    ["zip", "zip"],
    ["gz", "gz"],
    ["tar.gz", "tar.gz"],
    ["c++", "c++"],
    ["", null],
    ["5 final", null],
    ["abcdefghijklm", null],
    ["ZIP", null],
  ])("extension %j gives %j", (ext, type) => {
    expect(reportType(ext)).toBe(type);
  });
});

describe("encodeReport / decodeReport", () => {
  it.each([
    ["ASCII name", buildReport("trip.zip", "zip", summary, inspection)],
    ["Hangul name and encoding", buildReport("제주 여행.zip", "zip", summary, inspection, "euc-kr")],
    ["markup in the name", buildReport('<img src=x onerror="alert(1)">.zip', "zip", summary, inspection)],
    [
      "no findings, no cats",
      buildReport(
        null,
        null,
        { files: 0, totalSize: 0, byCategory: new Map() },
        { level: "safe", findings: [], blocked: [] },
      ),
    ],
  ])("round-trips %s", (_label, report) => {
    const text = encodeReport(report);
    expect(text).toMatch(/^[A-Za-z0-9_-]*$/);
    expect(decodeReport(text)).toEqual(report);
  });

  it("writes compact JSON with non-ASCII as itself", () => {
    const report = buildReport("사진.zip", "zip", summary, inspection);
    expect(Buffer.from(encodeReport(report), "base64url").toString("utf8")).toBe(JSON.stringify(report));
    expect(Buffer.from(encodeReport(report), "base64url").toString("utf8")).toContain("사진.zip");
  });

  const json = JSON.stringify(valid());
  const good = b64url(json);
  const padded = Buffer.from(json).toString("base64");
  // 6000 bytes of JSON (trailing blanks are JSON whitespace) encode to exactly 8000 characters.
  const long = b64url(json.padEnd(6000, " "));
  const unpaddedMultipleOf4 = b64url(json.padEnd(Math.ceil(json.length / 3) * 3, " "));
  it("builds the long case at exactly 8000 characters", () => expect(long).toHaveLength(8000));

  it.each([
    ["base64url without padding", good, true],
    ["standard base64 with + / and = padding", padded, true],
    ["whitespace inside", good.slice(0, 10) + " \n" + good.slice(10), true],
    ["a leading byte-order mark", b64url("\uFEFF" + json), true],
    ["exactly 8000 characters", long, true],
    ["8001 characters (one more blank)", long + " ", false],
    ["not base64", "!!!!", false],
    ["a length of 4n+1", unpaddedMultipleOf4 + "A", false],
    ["malformed UTF-8", Buffer.from([0x7b, 0xff, 0x7d]).toString("base64url"), false],
    ["not JSON", b64url("{v:1}"), false],
    ["JSON but not a report", b64url("[1,2,3]"), false],
    ["empty", "", false],
  ])("decodes %s", (_label, text, ok) => {
    const result = decodeReport(text);
    if (ok) expect(result).toEqual(valid());
    else expect(result).toBeNull();
  });
});

describe("validateReport", () => {
  const withField = (key: string, value: unknown) => ({ ...valid(), [key]: value });
  const without = (key: string) => {
    const r = valid();
    delete r[key];
    return r;
  };
  const findings = (n: number) => Array.from({ length: n }, () => ["FOO_BAR", 1, "info"]);

  it.each<[string, unknown, boolean]>([
    ["the reference report", valid(), true],
    ["null", null, false],
    ["a number", 1, false],
    ["a text", "report", false],
    ["a list", [valid()], false],
    ["v 2", withField("v", 2), false],
    ["v as text", withField("v", "1"), false],
    ["unknown level", withField("level", "unsafe"), false],
    ["name absent", without("name"), true],
    ["name of 200 units", withField("name", "x".repeat(200)), true],
    ["name of 201 units", withField("name", "x".repeat(201)), false],
    ["name null", withField("name", null), false],
    ["name markup (shown as text later)", withField("name", "<script>alert(1)</script>"), true],
    ["type missing", without("type"), false],
    ["type null", withField("type", null), true],
    ["type tar.gz", withField("type", "tar.gz"), true],
    ["type c++", withField("type", "c++"), true],
    ["type of 13 characters", withField("type", "abcdefghijklm"), false],
    ["type upper case", withField("type", "ZIP"), false],
    ["type with markup", withField("type", "<b>"), false],
    ["encoding absent", without("encoding"), true],
    ["encoding null", withField("encoding", null), false],
    ["encoding latin1", withField("encoding", "latin1"), false],
    ["encoding upper case", withField("encoding", "EUC-KR"), false],
    ...["utf-8", "euc-kr", "shift_jis", "gbk", "big5", "ibm866", "windows-1251"].map(
      (label): [string, unknown, boolean] => [`encoding ${label}`, withField("encoding", label), true],
    ),
    ["files negative", withField("files", -1), false],
    ["files fraction", withField("files", 2.5), false],
    ["files text of digits", withField("files", "3"), false],
    ["files null", withField("files", null), false],
    ["size 999999999999999", withField("size", 999_999_999_999_999), true],
    ["size 10^15", withField("size", 1e15), false],
    ["blocked missing", without("blocked"), false],
    ["cats {}", withField("cats", {}), true],
    ["cats []", withField("cats", []), false],
    ["cats missing", without("cats"), false],
    ["cats null", withField("cats", null), false],
    ["cats key images", withField("cats", { images: 1 }), false],
    [
      "cats key __proto__",
      JSON.parse(
        '{"v":1,"type":null,"files":0,"size":0,"level":"safe","blocked":0,"cats":{"__proto__":1},"findings":[]}',
      ),
      false,
    ],
    ["cats value -1", withField("cats", { image: -1 }), false],
    ["cats value 2.5", withField("cats", { image: 2.5 }), false],
    ["cats value 10^15", withField("cats", { image: 1e15 }), false],
    ["cats value 999999999999999", withField("cats", { image: 999_999_999_999_999 }), true],
    ["all twelve categories", withField("cats", Object.fromEntries(fileCategories.map((c) => [c, 1]))), true],
    ["40 findings", withField("findings", findings(40)), true],
    ["41 findings", withField("findings", findings(41)), false],
    ["findings not a list", withField("findings", {}), false],
    ["finding code AB", withField("findings", [["AB", 1, "info"]]), false],
    ["finding code ABC", withField("findings", [["ABC", 1, "info"]]), true],
    ["finding code lower case", withField("findings", [["path_traversal", 1, "info"]]), false],
    ["finding code of 41 characters", withField("findings", [["A".repeat(41), 1, "info"]]), false],
    ["finding code with markup", withField("findings", [["<IMG>", 1, "info"]]), false],
    ["finding of two elements", withField("findings", [["ABC", 1]]), false],
    ["finding of four elements", withField("findings", [["ABC", 1, "info", 0]]), false],
    ["finding severity unknown", withField("findings", [["ABC", 1, "critical"]]), false],
    ["finding count fraction", withField("findings", [["ABC", 1.5, "warn"]]), false],
    ["finding as object", withField("findings", [{ code: "ABC", count: 1, severity: "info" }]), false],
  ])("%s → %s", (_label, value, ok) => {
    expect(validateReport(value)).toBe(ok ? value : null);
  });

  it("keeps extra keys of the report as read", () => {
    const value = { ...valid(), extra: { nested: [1] }, note: "hello" };
    const result = validateReport(value) as ShareReport & { extra: unknown };
    expect(result).toBe(value);
    expect(result.extra).toEqual({ nested: [1] });
  });

  it.each<[unknown, boolean]>([
    [0, true],
    [42, true],
    [999_999_999_999_999, true],
    [1e15, false],
    [-1, false],
    [-0, true],
    [2.5, false],
    ["3", false],
    [null, false],
    [Number.NaN, false],
    [Infinity, false],
  ])("isReportInteger(%j) is %s", (value, ok) => {
    expect(isReportInteger(value)).toBe(ok);
  });
});
