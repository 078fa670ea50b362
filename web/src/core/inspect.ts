// The safety inspection of one listing: a fixed table of per-entry rules, then the
// archive-wide rules (bombs, size, entry count, duplicates, engine warnings).
// It judges names, flags and sizes only, never entry contents.
//
// Case-insensitive patterns use `i` without `u`, so only ASCII letters fold: with `u`,
// the Kelvin sign would match "k" and the long s would match "s".

import { finalize, findingTable, maxSamples, type Finding, type FindingCode, type InspectionResult } from "./findings";
import { extensionOfName, toPosixPath, type Listing, type ListingEntry } from "./listing";

const MiB = 1_048_576;
const GiB = 1_073_741_824;

/** A file above this size may be a bomb on its own (with a ratio above `entryBombRatio`). */
export const entryBombSize = 100 * MiB;
export const entryBombRatio = 1000;
/** The archive as a whole: unpacked total above this, ratio above `archiveBombRatio`. */
export const archiveBombSize = GiB;
export const archiveBombRatio = 100;
export const veryLargeSize = 20 * GiB;
export const manyEntries = 200_000;
/** Paths longer than this many UTF-16 code units. */
export const longPathLength = 240;

export const executableExtensions: ReadonlySet<string> = new Set(
  (
    "exe dll scr com pif cpl msi msp msix msixbundle appx appxbundle sys drv ocx bat cmd ps1 psm1 psd1 " +
    "vbs vbe js jse wsf wsh hta lnk reg jar scf url application gadget inf chm xll iqy slk " +
    "settingcontent-ms sh command app apk dmg pkg deb rpm"
  ).split(" "),
);
export const macroExtensions: ReadonlySet<string> = new Set(
  "docm dotm xlsm xltm xlam pptm potm ppam ppsm sldm".split(" "),
);
export const diskImageExtensions: ReadonlySet<string> = new Set("iso img vhd vhdx udf".split(" "));
export const nestedArchiveExtensions: ReadonlySet<string> = new Set(
  "zip 7z rar tar gz tgz bz2 xz zst cab arj lzh egg alz".split(" "),
);

export const decoyNamePattern =
  /\.(pdf|docx?|xlsx?|pptx?|hwpx?|txt|rtf|jpe?g|png|gif|bmp|mp4|mp3|zip|rar|csv)[\s._-]*\.(exe|scr|com|pif|bat|cmd|js|jse|vbs|vbe|wsf|hta|lnk|msi|ps1|cpl)$/i;
/**
 * The padded-extension test as a pattern. It backtracks quadratically on long runs of
 * white space, so `inspect` uses `hasPaddedExtension`, which gives the same answers.
 */
export const paddedNamePattern = /\s{4,}\.[a-z0-9]{2,5}$/i;
export const reservedNamePattern = /^(con|prn|aux|nul|com[0-9¹²³]|lpt[0-9¹²³])(\..*)?$/i;
export const controlCharPattern = /[\u0000-\u001f]/;
export const bidiControlPattern = /[\u202a-\u202e\u2066-\u2069]/;
export const secretNamePattern =
  /^(\.env(\..+)?|id_(rsa|dsa|ecdsa|ed25519)|.+\.(pem|key|pfx|p12|keystore|jks|kdbx)|credentials(\.json)?|\.npmrc|\.pypirc|\.git-credentials|\.netrc|secrets?\.(json|ya?ml)|service-account.*\.json)$/i;
export const systemJunkPattern =
  /(^|\/)(__MACOSX(\/|$)|\.DS_Store$|\._[^/]+$|Thumbs\.db$|desktop\.ini$|\.Spotlight-V100(\/|$)|\.Trashes(\/|$))/i;
const absolutePathPattern = /^([a-zA-Z]:|[\\/])/;
const driveSegmentPattern = /^[a-zA-Z]:$/;
const weakCipherPattern = /ZipCrypto/i;
const macroProjectPattern = /(^|\/)vbaProject\.bin$/i;
const embeddedObjectPattern = /(^|\/)embeddings\/oleObject\d*\.bin$/i;

/** Whether a UTF-16 code unit is "\s" of a regular expression: white space or a line end. */
function isWhiteSpace(code: number): boolean {
  if (code <= 0x20) return code === 0x20 || (code >= 0x09 && code <= 0x0d);
  if (code < 0xa0) return false;
  return (
    code === 0xa0 ||
    code === 0x1680 ||
    (code >= 0x2000 && code <= 0x200a) ||
    code === 0x2028 ||
    code === 0x2029 ||
    code === 0x202f ||
    code === 0x205f ||
    code === 0x3000 ||
    code === 0xfeff
  );
}

function isAsciiLetterOrDigit(code: number): boolean {
  return (code >= 0x30 && code <= 0x39) || (code >= 0x41 && code <= 0x5a) || (code >= 0x61 && code <= 0x7a);
}

/** Same answers as `paddedNamePattern`, in time linear in the name's length. */
export function hasPaddedExtension(name: string): boolean {
  // The pattern's dot is followed only by letters and digits up to the end, so it is the last dot.
  const dot = name.lastIndexOf(".");
  if (dot < 4) return false;
  for (let k = dot - 4; k < dot; k++) if (!isWhiteSpace(name.charCodeAt(k))) return false;
  const tail = name.length - dot - 1;
  if (tail < 2 || tail > 5) return false;
  for (let k = dot + 1; k < name.length; k++) if (!isAsciiLetterOrDigit(name.charCodeAt(k))) return false;
  return true;
}

export function isSystemJunk(path: string): boolean {
  return systemJunkPattern.test(path);
}

/** What the rules look at for one entry, derived once. */
interface EntryFacts {
  entry: ListingEntry;
  raw: string;
  segments: string[];
  base: string;
  ext: string;
  normalized: string;
}

interface EntryRule {
  code: FindingCode;
  test: (facts: EntryFacts) => boolean;
  /** The sample when it is not the raw path. */
  sample?: (facts: EntryFacts) => string;
}

// Rules for every entry, folders included, in the order the display needs.
const entryRules: readonly EntryRule[] = [
  { code: "ABSOLUTE_PATH", test: (f) => absolutePathPattern.test(f.raw) },
  { code: "PATH_TRAVERSAL", test: (f) => f.segments.includes("..") },
  { code: "LINK_ENTRY", test: (f) => f.entry.isSymlink },
  {
    code: "ALTERNATE_DATA_STREAM",
    test: (f) => f.segments.some((s, i) => s.includes(":") && !(i === 0 && driveSegmentPattern.test(s))),
  },
  {
    code: "RESERVED_NAME",
    test: (f) =>
      f.segments.some(
        (s) => s !== "." && s !== ".." && (s.endsWith(".") || s.endsWith(" ") || reservedNamePattern.test(s)),
      ),
  },
  { code: "CONTROL_CHARS", test: (f) => controlCharPattern.test(f.raw) },
  { code: "BIDI_OVERRIDE", test: (f) => bidiControlPattern.test(f.raw) },
  { code: "LONG_PATH", test: (f) => f.raw.length > longPathLength },
  { code: "MAC_NAMES", test: (f) => f.normalized !== f.raw, sample: (f) => f.normalized },
  { code: "SYSTEM_JUNK", test: (f) => isSystemJunk(f.raw) },
];

// Rules for file entries only, after the ones above.
const fileRules: readonly EntryRule[] = [
  { code: "DECOY_EXTENSION", test: (f) => decoyNamePattern.test(f.base) },
  { code: "PADDED_EXTENSION", test: (f) => hasPaddedExtension(f.base) },
  { code: "ENCRYPTED_EXECUTABLE", test: (f) => f.entry.encrypted && executableExtensions.has(f.ext) },
  { code: "EXECUTABLE", test: (f) => !f.entry.encrypted && executableExtensions.has(f.ext) },
  { code: "MACRO_DOCUMENT", test: (f) => macroExtensions.has(f.ext) },
  { code: "DISK_IMAGE", test: (f) => diskImageExtensions.has(f.ext) },
  { code: "NESTED_ARCHIVE", test: (f) => nestedArchiveExtensions.has(f.ext) },
  { code: "SECRET_FILE", test: (f) => secretNamePattern.test(f.base) },
  { code: "ENCRYPTED", test: (f) => f.entry.encrypted },
  { code: "WEAK_ENCRYPTION", test: (f) => f.entry.encrypted && weakCipherPattern.test(f.entry.method ?? "") },
  { code: "OFFICE_MACRO", test: (f) => macroProjectPattern.test(f.raw) },
  { code: "OFFICE_OLE_OBJECT", test: (f) => embeddedObjectPattern.test(f.raw) },
  {
    code: "COMPRESSION_BOMB",
    test: ({ entry }) =>
      entry.packedSize !== null &&
      entry.size > entryBombSize &&
      entry.size / Math.max(entry.packedSize, 1) > entryBombRatio,
  },
];

/** One path of the duplicate keys, segment by segment (keys are lower-cased). */
interface KeyNode {
  children: Map<string, KeyNode> | null;
  /** Entries whose key ends here. */
  count: number;
  /** Some entry that is not a folder ends here. */
  file: boolean;
  key: string;
}

const newKeyNode = (key: string): KeyNode => ({ children: null, count: 0, file: false, key });

/** The safety verdict of one listing. Never fails on a listing of the documented form. */
export function inspect(listing: Listing): InspectionResult {
  const findings = new Map<FindingCode, Finding>();
  const blocked = new Set<string>();
  const blockedEntries = new Set<number>();

  const raiseFinding = (code: FindingCode, sample?: string, blocks = false): void => {
    let finding = findings.get(code);
    if (!finding) {
      const { severity, message } = findingTable.get(code)!;
      finding = { code, severity, message, count: 0, samples: [] };
      findings.set(code, finding);
    }
    finding.count++;
    if (sample === undefined) return;
    if (finding.samples.length < maxSamples) finding.samples.push(sample);
    if (blocks) blocked.add(sample);
  };

  const applyRules = (rules: readonly EntryRule[], facts: EntryFacts): void => {
    for (const rule of rules) {
      if (!rule.test(facts)) continue;
      const blocks = findingTable.get(rule.code)!.blocks;
      raiseFinding(rule.code, rule.sample ? rule.sample(facts) : facts.raw, blocks);
      if (blocks && facts.entry.index !== undefined) blockedEntries.add(facts.entry.index);
    }
  };

  // Keys as a tree of segments, so that a file whose key is also a folder of another entry's
  // key (a file "docs" beside "docs/x.exe": one hides the other when written) is found in one
  // pass, without building every prefix of every path.
  const keyRoot = newKeyNode("");
  const keysInOrder: KeyNode[] = [];
  let unpackedTotal = 0;
  let packedTotal = 0;
  let allPackedKnown = true;

  for (const entry of listing.entries) {
    const raw = entry.rawPath;
    // The segments as pathSegments gives them; when no part is empty, joining them again
    // gives the slash form itself, which saves the join on every ordinary path.
    const posix = toPosixPath(raw);
    const parts = posix.split("/");
    const whole = !parts.includes("");
    const segments = whole ? parts : parts.filter((part) => part !== "");
    const base = segments.length > 0 ? segments[segments.length - 1] : "";
    const facts: EntryFacts = {
      entry,
      raw,
      segments,
      base,
      ext: extensionOfName(base),
      normalized: raw.normalize("NFC"),
    };
    applyRules(entryRules, facts);

    const key = (whole ? posix : segments.join("/")).toLowerCase();
    let node = keyRoot;
    if (segments.length > 0) {
      for (const name of key.split("/")) {
        node.children ??= new Map();
        let child = node.children.get(name);
        if (!child) {
          child = newKeyNode("");
          node.children.set(name, child);
        }
        node = child;
      }
    }
    if (node.count++ === 0) {
      node.key = key;
      keysInOrder.push(node);
    }
    if (!entry.isDir) node.file = true;

    if (entry.isDir) continue;
    unpackedTotal += entry.size;
    if (entry.packedSize === null) allPackedKnown = false;
    else packedTotal += entry.packedSize;
    applyRules(fileRules, facts);
  }

  const divisor = listing.physicalSize ?? (allPackedKnown ? packedTotal : null);
  // So far only entries can have raised a bomb; the archive-wide one stands only in their place.
  if (
    divisor !== null &&
    !findings.has("COMPRESSION_BOMB") &&
    unpackedTotal > archiveBombSize &&
    unpackedTotal / Math.max(divisor, 1) > archiveBombRatio
  ) {
    raiseFinding("COMPRESSION_BOMB");
  }
  if (unpackedTotal > veryLargeSize) raiseFinding("VERY_LARGE");
  if (listing.entries.length > manyEntries) raiseFinding("MANY_ENTRIES");
  for (const node of keysInOrder) {
    const clash = node.file && node.children !== null && node.children.size > 0;
    if (node.count > 1 || clash) raiseFinding("DUPLICATE_PATH", node.key);
  }
  for (const warning of listing.warnings) raiseFinding("ENGINE_WARNING", warning);
  for (const text of listing.damage ?? []) raiseFinding("DAMAGED_ARCHIVE", text);

  return finalize([...findings.values()], blocked, blockedEntries);
}
