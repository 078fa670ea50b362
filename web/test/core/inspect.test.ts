import { describe, expect, it } from "vitest";
import type { FindingCode } from "../../src/core/findings";
import { hasPaddedExtension, inspect, isSystemJunk, paddedNamePattern } from "../../src/core/inspect";
import type { ListingEntry } from "../../src/core/listing";
import { fileEntry, folderEntry, listingOf } from "../listingFixtures";

const MiB = 1_048_576;
const GiB = 1_073_741_824;

/** Codes raised by one entry, sorted, and whether it was blocked. */
function judge(entry: ListingEntry) {
  const result = inspect(listingOf([entry]));
  return { codes: result.findings.map((f) => f.code).sort(), blocked: result.blocked.includes(entry.rawPath) };
}

describe("inspect: the worked example", () => {
  it("flags the decoy, blocks the traversal and counts both executables", () => {
    const result = inspect(
      listingOf([fileEntry("Jeju-Trip-2026/receipt.pdf.exe"), fileEntry("../../Windows/System32/evil.dll")]),
    );
    expect(result.level).toBe("danger");
    expect(result.findings.map((f) => [f.code, f.count, f.samples])).toEqual([
      ["DECOY_EXTENSION", 1, ["Jeju-Trip-2026/receipt.pdf.exe"]],
      ["PATH_TRAVERSAL", 1, ["../../Windows/System32/evil.dll"]],
      ["EXECUTABLE", 2, ["Jeju-Trip-2026/receipt.pdf.exe", "../../Windows/System32/evil.dll"]],
    ]);
    expect(result.blocked).toEqual(["../../Windows/System32/evil.dll"]);
  });
});

describe("inspect: per-entry rules", () => {
  const hangul = "\ud55c\uae00/\ubb38\uc11c.txt"; // 한글/문서.txt, composed
  const cases: [string, ListingEntry, FindingCode[], boolean][] = [
    // where an entry would land
    ["drive and slash", fileEntry("C:/x.txt"), ["ABSOLUTE_PATH"], true],
    ["drive-relative", fileEntry("C:x.txt"), ["ABSOLUTE_PATH", "ALTERNATE_DATA_STREAM"], true],
    ["drive further on", fileEntry("dir/C:/x"), ["ALTERNATE_DATA_STREAM"], true],
    ["stream name", fileEntry("file.txt:hidden"), ["ALTERNATE_DATA_STREAM"], true],
    ["root slash", fileEntry("/tmp/x"), ["ABSOLUTE_PATH"], true],
    ["server path", fileEntry("//server/share/x"), ["ABSOLUTE_PATH"], true],
    ["server path, backslashes", fileEntry("\\\\server\\share\\x"), ["ABSOLUTE_PATH"], true],
    ["traversal with backslashes", fileEntry("a\\..\\b"), ["PATH_TRAVERSAL"], true],
    ["dot segment", fileEntry("a/./b"), [], false],
    ["dots inside a name", fileEntry("a/..b"), [], false],
    ["three dots", fileEntry("a/.../b"), ["RESERVED_NAME"], true],
    ["link", fileEntry("link", { isSymlink: true }), ["LINK_ENTRY"], true],
    // Windows device names and trailing dots or spaces
    ["CON", fileEntry("CON"), ["RESERVED_NAME"], true],
    ["con.txt", fileEntry("dir/con.txt"), ["RESERVED_NAME"], true],
    ["COM0", fileEntry("COM0"), ["RESERVED_NAME"], true],
    ["lpt with superscript", fileEntry("lpt\u00b9.log"), ["RESERVED_NAME"], true],
    ["console.txt", fileEntry("console.txt"), [], false],
    ["aux_file", fileEntry("aux_file"), [], false],
    ["com10", fileEntry("com10"), [], false],
    ["trailing dot", fileEntry("name."), ["RESERVED_NAME"], true],
    ["trailing space", fileEntry("name "), ["RESERVED_NAME"], true],
    ["folder with trailing dot", fileEntry("dir./x.txt"), ["RESERVED_NAME"], true],
    // characters in names
    ["U+0001", fileEntry("a\u0001b.txt"), ["CONTROL_CHARS"], true],
    ["line feed", fileEntry("a\nb.txt"), ["CONTROL_CHARS"], true],
    ["U+007F", fileEntry("a\u007fb.txt"), [], false],
    ["U+0085", fileEntry("a\u0085b.txt"), [], false],
    ["right-to-left override", fileEntry("photo\u202egpj.exe"), ["BIDI_OVERRIDE", "EXECUTABLE"], false],
    ["isolate", fileEntry("a\u2066b.txt"), ["BIDI_OVERRIDE"], false],
    ["240 code units", fileEntry("a".repeat(240)), [], false],
    ["241 code units", fileEntry("a".repeat(241)), ["LONG_PATH"], false],
    ["239 letters and an astral character", fileEntry("a".repeat(239) + "\u{1f600}"), ["LONG_PATH"], false],
    ["decomposed Hangul", fileEntry(hangul.normalize("NFD")), ["MAC_NAMES"], false],
    ["composed Hangul", fileEntry(hangul), [], false],
    // system clutter informs only
    ["__MACOSX", fileEntry("__MACOSX/._photo.jpg"), ["SYSTEM_JUNK"], false],
    [".DS_Store", fileEntry(".DS_Store"), ["SYSTEM_JUNK"], false],
    ["Thumbs.db", fileEntry("a/Thumbs.db"), ["SYSTEM_JUNK"], false],
    ["desktop.ini", fileEntry("desktop.ini"), ["SYSTEM_JUNK"], false],
    [".Spotlight-V100", fileEntry(".Spotlight-V100/x"), ["SYSTEM_JUNK"], false],
    [".Trashes", fileEntry(".Trashes"), ["SYSTEM_JUNK"], false],
    ["resource fork", fileEntry("a/._b"), ["SYSTEM_JUNK"], false],
    ["mythumbs.db", fileEntry("a/mythumbs.db"), [], false],
    ["__MACOSXX", fileEntry("__MACOSXX/a"), [], false],
    // folders
    ["folder ../", folderEntry("../"), ["PATH_TRAVERSAL"], true],
    ["folder x.exe/", folderEntry("x.exe/"), [], false],
    ["folder .env/", folderEntry("a/.env/"), [], false],
    // kinds of files
    ["encrypted program", fileEntry("x.exe", { encrypted: true }), ["ENCRYPTED", "ENCRYPTED_EXECUTABLE"], false],
    ["macro document", fileEntry("report.DOCM"), ["MACRO_DOCUMENT"], false],
    ["disk image", fileEntry("disk.VHDX"), ["DISK_IMAGE"], false],
    ["udf image", fileEntry("disk.udf"), ["DISK_IMAGE"], false],
    ["vmdk is no disk image here", fileEntry("disk.vmdk"), [], false],
    ["tgz", fileEntry("a.tgz"), ["NESTED_ARCHIVE"], false],
    ["tar.gz", fileEntry("a.tar.gz"), ["NESTED_ARCHIVE"], false],
    ["7z", fileEntry("a.7z"), ["NESTED_ARCHIVE"], false],
    ["bare .exe", fileEntry(".exe"), [], false],
    ["script", fileEntry("run.PS1"), ["EXECUTABLE"], false],
    ["settingcontent-ms", fileEntry("x.settingcontent-ms"), ["EXECUTABLE"], false],
    // secrets
    [".env", fileEntry(".env"), ["SECRET_FILE"], false],
    [".env.local", fileEntry("app/.env.local"), ["SECRET_FILE"], false],
    ["id_rsa", fileEntry("id_rsa"), ["SECRET_FILE"], false],
    ["server.key", fileEntry("server.key"), ["SECRET_FILE"], false],
    ["secrets.yml", fileEntry("secrets.yml"), ["SECRET_FILE"], false],
    ["secret.json", fileEntry("secret.json"), ["SECRET_FILE"], false],
    ["credentials", fileEntry("credentials"), ["SECRET_FILE"], false],
    ["credentials.json", fileEntry("credentials.json"), ["SECRET_FILE"], false],
    ["service account", fileEntry("service-account-prod.json"), ["SECRET_FILE"], false],
    ["id_rsa.pub", fileEntry("id_rsa.pub"), [], false],
    ["bare .pem", fileEntry(".pem"), [], false],
    // decoys and padding
    ["invoice.pdf.exe", fileEntry("invoice.pdf.exe"), ["DECOY_EXTENSION", "EXECUTABLE"], false],
    ["upper case decoy", fileEntry("invoice.PDF.EXE"), ["DECOY_EXTENSION", "EXECUTABLE"], false],
    ["space before the last dot", fileEntry("invoice.pdf .exe"), ["DECOY_EXTENSION", "EXECUTABLE"], false],
    ["two document extensions", fileEntry("invoice.pdf.txt.exe"), ["DECOY_EXTENSION", "EXECUTABLE"], false],
    ["no dot before pdf", fileEntry("invoicepdf.exe"), ["EXECUTABLE"], false],
    ["five spaces", fileEntry("photo.jpg     .exe"), ["DECOY_EXTENSION", "EXECUTABLE", "PADDED_EXTENSION"], false],
    ["three spaces", fileEntry("photo.jpg   .exe"), ["DECOY_EXTENSION", "EXECUTABLE"], false],
    ["padded without decoy", fileEntry("notes\u00a0\u00a0\u00a0\u00a0.txt"), ["PADDED_EXTENSION"], false],
    // office internals, tested on the raw path
    ["vbaProject.bin", fileEntry("word/vbaProject.bin"), ["OFFICE_MACRO"], false],
    ["vbaProject.bin behind a backslash", fileEntry("word\\vbaProject.bin"), [], false],
    ["oleObject1.bin", fileEntry("xl/embeddings/oleObject1.bin"), ["OFFICE_OLE_OBJECT"], false],
    ["oleObject.bin", fileEntry("xl/embeddings/oleObject.bin"), ["OFFICE_OLE_OBJECT"], false],
    // encryption
    [
      "ZipCrypto",
      fileEntry("a.txt", { encrypted: true, method: "ZipCrypto" }),
      ["ENCRYPTED", "WEAK_ENCRYPTION"],
      false,
    ],
    [
      "zipcrypto",
      fileEntry("a.txt", { encrypted: true, method: "zipcrypto" }),
      ["ENCRYPTED", "WEAK_ENCRYPTION"],
      false,
    ],
    ["ZipCrypto unencrypted", fileEntry("a.txt", { method: "ZipCrypto" }), [], false],
    ["AES", fileEntry("a.txt", { encrypted: true, method: "AES-256" }), ["ENCRYPTED"], false],
    // only ASCII letters fold: the dotless i, the long s and the Kelvin sign stand for nothing
    [
      "dotless i in a cipher name",
      fileEntry("a.txt", { encrypted: true, method: "Z\u0131pCrypto" }),
      ["ENCRYPTED"],
      false,
    ],
    ["long s in a secret name", fileEntry("\u017fecrets.json"), [], false],
    // (the Kelvin sign is not in Normalization Form C, which turns it into "K")
    ["Kelvin sign in a secret name", fileEntry("server.\u212aey"), ["MAC_NAMES"], false],
    ["dotless i in a device name", fileEntry("l\u0131pt1"), [], false],
    // the extension itself is lower-cased with the full Unicode mapping
    ["Kelvin sign in a program extension", fileEntry("a.pdf.ln\u212a"), ["EXECUTABLE", "MAC_NAMES"], false],
    // names that are also object keys
    ["__proto__", fileEntry("__proto__"), [], false],
    ["lone surrogate", fileEntry("a\ud800b.exe"), ["EXECUTABLE"], false],
  ];

  it.each(cases)("%s", (_, entry, codes, blocked) => {
    expect(judge(entry)).toEqual({ codes: [...codes].sort(), blocked });
  });

  it("samples the composed name for decomposed names", () => {
    const composed = "\ud55c\uae00.txt";
    const result = inspect(listingOf([fileEntry(composed.normalize("NFD"))]));
    expect(result.findings[0].samples).toEqual([composed]);
  });

  it.each([
    ["__MACOSX/._photo.jpg", true],
    ["__macosx/x", true],
    ["a/.ds_store", true],
    ["a\\Thumbs.db", false],
    ["Thumbs.db.txt", false],
  ])("isSystemJunk(%j) is %s", (path, junk) => {
    expect(isSystemJunk(path)).toBe(junk);
  });

  it("blocks an entry raising two blocking rules once", () => {
    expect(inspect(listingOf([fileEntry("C:/CON"), fileEntry("ok.txt")])).blocked).toEqual(["C:/CON"]);
  });

  it("counts every raise but keeps the first 20 samples", () => {
    const names = Array.from({ length: 25 }, (_, i) => `bin/tool${i}.exe`);
    const [executable] = inspect(listingOf(names.map((n) => fileEntry(n)))).findings;
    expect(executable.count).toBe(25);
    expect(executable.samples).toEqual(names.slice(0, 20));
  });

  it("lists blocked paths in the order entries were first blocked, uncapped", () => {
    const names = Array.from({ length: 30 }, (_, i) => `../x${i}`);
    const result = inspect(listingOf([...names, ...names].map((n) => fileEntry(n))));
    expect(result.blocked).toEqual(names);
    expect(result.findings[0].count).toBe(60);
  });
});

describe("inspect: duplicates and warnings", () => {
  it("reports two records of one path without blocking them", () => {
    const result = inspect(listingOf([fileEntry("a.exe"), fileEntry("a.exe")]));
    expect(result.findings.map((f) => [f.code, f.count, f.samples])).toEqual([
      ["EXECUTABLE", 2, ["a.exe", "a.exe"]],
      ["DUPLICATE_PATH", 1, ["a.exe"]],
    ]);
    expect(result.blocked).toEqual([]);
  });

  it.each<[string[], string[]]>([
    [["Readme.txt", "README.TXT", "readme.txt"], ["readme.txt"]],
    [["a/b", "a//b", "a\\b"], ["a/b"]],
    [["./a", "a"], []],
    [["dir/", "dir"], ["dir"]],
    [["\u0130.txt", "i\u0307.txt"], ["i\u0307.txt"]],
    [
      ["__proto__", "__proto__", "constructor", "constructor"],
      ["__proto__", "constructor"],
    ],
    [
      ["b", "a", "B", "A"],
      ["b", "a"],
    ],
    // A file that is also a folder of another entry: written out, one hides the other.
    [["docs", "docs/invoice.pdf.exe"], ["docs"]],
    [["docs/invoice.pdf.exe", "docs"], ["docs"]],
    [["Docs/a/b.txt", "docs/A"], ["docs/a"]],
    [
      ["a", "a/b", "a/b/c"],
      ["a", "a/b"],
    ],
  ])("%j share the keys %j", (paths, keys) => {
    const result = inspect(listingOf(paths.map((p) => fileEntry(p))));
    const duplicate = result.findings.find((f) => f.code === "DUPLICATE_PATH");
    expect(duplicate?.samples ?? []).toEqual(keys);
    expect(duplicate?.count ?? 0).toBe(keys.length);
  });

  it("a folder entry above its files is no clash", () => {
    const result = inspect(listingOf([folderEntry("x/"), fileEntry("x/y"), folderEntry("x/z/")]));
    expect(result.findings.map((f) => f.code)).toEqual([]);
  });

  it("names blocked entries by their index as well as by their raw path", () => {
    const result = inspect(
      listingOf([
        fileEntry("ok.txt", { index: 0 }),
        fileEntry("../up.txt", { index: 1 }),
        fileEntry("link", { index: 2, isSymlink: true, linkTarget: "/etc/shadow" }),
        fileEntry("../no-index.txt"),
        fileEntry("../up.txt", { index: 4 }),
      ]),
    );
    expect(result.blocked).toEqual(["../up.txt", "link", "../no-index.txt"]);
    expect(result.blockedEntries).toEqual([1, 2, 4]);
  });

  it("raises one engine warning per text", () => {
    const result = inspect(listingOf([], { warnings: ["bad header", "truncated"] }));
    expect(result.findings).toEqual([
      expect.objectContaining({ code: "ENGINE_WARNING", count: 2, samples: ["bad header", "truncated"] }),
    ]);
    expect(result.level).toBe("safe");
  });

  it("says a damaged archive may be incomplete: at least caution, one raise per text", () => {
    const result = inspect({ ...listingOf([]), damage: ["Damaged tar archive", "truncated gzip input"] });
    expect(result.findings).toEqual([
      expect.objectContaining({
        code: "DAMAGED_ARCHIVE",
        severity: "warn",
        count: 2,
        samples: ["Damaged tar archive", "truncated gzip input"],
      }),
    ]);
    expect(result.level).toBe("caution");
  });

  it("finds nothing in an empty listing", () => {
    expect(inspect(listingOf([]))).toEqual({ level: "safe", findings: [], blocked: [], blockedEntries: [] });
  });
});

describe("inspect: sizes", () => {
  type SizeCase = [string, ListingEntry[], number | null, string[] | null, boolean];
  // [name, entries, physicalSize, bomb samples (null: no bomb), VERY_LARGE]
  const cases: SizeCase[] = [
    ["exactly 100 MiB packed into 1 byte", [fileEntry("f", { size: 100 * MiB, packedSize: 1 })], null, null, false],
    [
      "one byte more, ratio above 1000",
      [fileEntry("f", { size: 100 * MiB + 1, packedSize: 102_400 })],
      null,
      ["f"],
      false,
    ],
    ["200 MiB in 209,715 bytes", [fileEntry("f", { size: 200 * MiB, packedSize: 209_715 })], null, ["f"], false],
    ["200 MiB in 209,716 bytes", [fileEntry("f", { size: 200 * MiB, packedSize: 209_716 })], null, null, false],
    ["200 MiB packed into 0 bytes", [fileEntry("f", { size: 200 * MiB, packedSize: 0 })], null, ["f"], false],
    ["unknown packed size is not 0", [fileEntry("f", { size: 200 * MiB })], null, null, false],
    ["2 GiB in a 10 MiB archive", [fileEntry("a", { size: GiB }), fileEntry("b", { size: GiB })], 10 * MiB, [], false],
    ["exactly 1 GiB in a 1-byte archive", [fileEntry("a", { size: GiB })], 1, null, false],
    ["ratio exactly 100", [fileEntry("a", { size: 2 * GiB })], (2 * GiB) / 100, null, false],
    [
      "the entry's bomb stands in place of the archive's",
      [fileEntry("a", { size: 2 * GiB, packedSize: 1 })],
      10 * MiB,
      ["a"],
      false,
    ],
    [
      "packed total as divisor",
      Array.from({ length: 21 }, (_, i) => fileEntry(`f${i}`, { size: 100 * MiB, packedSize: 512 * 1024 })),
      null,
      [],
      false,
    ],
    [
      "one unknown packed size leaves no divisor",
      [
        ...Array.from({ length: 20 }, (_, i) => fileEntry(`f${i}`, { size: 100 * MiB, packedSize: 512 * 1024 })),
        fileEntry("g", { size: 100 * MiB }),
      ],
      null,
      null,
      false,
    ],
    ["folders add no size", [folderEntry("d/", { size: 30 * GiB })], 1, null, false],
    ["exactly 20 GiB", [fileEntry("a", { size: 10 * GiB }), fileEntry("b", { size: 10 * GiB })], null, null, false],
    [
      "20 GiB and a byte",
      [fileEntry("a", { size: 10 * GiB }), fileEntry("b", { size: 10 * GiB + 1 })],
      null,
      null,
      true,
    ],
    ["very large beside a bomb", [fileEntry("a", { size: 20 * GiB + 1 })], MiB, [], true],
  ];

  it.each(cases)("%s", (_, entries, physicalSize, bombSamples, veryLarge) => {
    const result = inspect(listingOf(entries, { physicalSize }));
    const bomb = result.findings.find((f) => f.code === "COMPRESSION_BOMB");
    expect(bomb ? bomb.samples : null).toEqual(bombSamples);
    if (bomb) expect(bomb.count).toBe(Math.max(bombSamples!.length, 1));
    expect(result.findings.some((f) => f.code === "VERY_LARGE")).toBe(veryLarge);
  });

  it.each([
    [200_000, false],
    [200_001, true],
  ])("%d entries, folders included: MANY_ENTRIES %s", (n, many) => {
    const entries = Array.from({ length: n }, (_, i) => (i % 2 ? folderEntry(`d${i}/`) : fileEntry(`f${i}`)));
    const result = inspect(listingOf(entries));
    expect(result.findings.map((f) => f.code)).toEqual(many ? ["MANY_ENTRIES"] : []);
  });
});

describe("hasPaddedExtension gives the pattern's answers", () => {
  const spaces = [
    " ",
    "\t",
    "\n",
    "\u000b",
    "\u000c",
    "\r",
    "\u00a0",
    "\u1680",
    "\u2000",
    "\u200a",
    "\u2028",
    "\u2029",
    "\u202f",
    "\u205f",
    "\u3000",
    "\ufeff",
  ];
  const notSpaces = ["\u200b", "\u0085", "\u180e", "_", "x", "."];
  const runs = [
    "",
    " ",
    "   ",
    "    ",
    "     ",
    "          ",
    ...spaces.map((s) => s.repeat(4)),
    ...spaces.map((s) => s.repeat(3)),
    ...notSpaces.map((s) => `${s}   `),
    ...notSpaces.map((s) => `  ${s}  `),
    " \t\u00a0\u3000",
    "\u2028\u2029\ufeff ",
  ];
  const tails = [
    "",
    "e",
    "ex",
    "exe",
    "EXE",
    "Exe1",
    "abcde",
    "abcdef",
    "12",
    "e\u212a",
    "\u017fh",
    "\u0131ni",
    "ex.e",
    "e x",
    "ex ",
    "exe\n",
    "\u00e9xe",
    "e_e",
    "a-b",
  ];
  const prefixes = ["", "x", "photo.jpg", "a.b.", ". "];

  it("on a table of prefixes, runs of white space and endings", () => {
    for (const prefix of prefixes)
      for (const run of runs)
        for (const tail of tails) {
          const name = `${prefix}${run}.${tail}`;
          expect([name, hasPaddedExtension(name)]).toEqual([name, paddedNamePattern.test(name)]);
        }
  });

  it("on every short name over a small alphabet", () => {
    const alphabet = [" ", "\u3000", ".", "a", "Z", "9", "\u212a"];
    const grow = (names: string[]) => names.flatMap((n) => alphabet.map((c) => n + c));
    let names = [""];
    for (let length = 1; length <= 7; length++) {
      names = grow(names);
      for (const name of names) {
        if (hasPaddedExtension(name) !== paddedNamePattern.test(name)) expect(name).toBe("matching both ways");
      }
    }
  });
});

describe("hasPaddedExtension: every UTF-16 code unit", () => {
  it("as the white space before the dot and as a letter of the extension", () => {
    for (let code = 0; code <= 0xffff; code++) {
      const c = String.fromCharCode(code);
      for (const name of [`x${c.repeat(4)}.ab`, `x    .a${c}`, `    .${c}${c}`, `${c}   .ab`]) {
        if (hasPaddedExtension(name) !== paddedNamePattern.test(name)) expect(name).toBe("matching both ways");
      }
    }
  });
});
