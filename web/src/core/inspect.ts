// The safety inspection of one listing: a fixed table of per-entry rules, then the
// archive-wide rules (bombs, size, entry count, duplicates, engine warnings).
// It judges names, flags and sizes only, never entry contents.
//
// Case-insensitive patterns use `i` without `u`, so only ASCII letters fold: with `u`,
// the Kelvin sign would match "k" and the long s would match "s".

import { finalize, findingTable, maxSamples, type Finding, type FindingCode, type InspectionResult } from "./findings";
import { extensionOfName, toPosixPath, type Listing } from "./listing";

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

// Cheap tests that every name a rule below can flag passes; most names pass none of them, and
// skip the rule's own work (a split, a pattern per segment, a normalisation).
/** A segment that may be reserved, or ends with a dot or a space. Same `i` folding as the rule's. */
const reservedHintPattern = /(?:^|\/)(?:con|prn|aux|nul|com|lpt)|[. ](?:\/|$)/i;
/** ASCII text is its own normal form. */
const nonAsciiPattern = /[^\u0000-\u007f]/;

const blocks = (code: FindingCode): boolean => findingTable.get(code)!.blocks;
const nonEmpty = (part: string): boolean => part !== "";

/** The safety verdict of one listing. Never fails on a listing of the documented form. */
export function inspect(listing: Listing): InspectionResult {
  const judge = inspector();
  for (const entry of listing.entries) {
    judge.add(
      entry.rawPath,
      entry.isDir,
      entry.isSymlink,
      entry.size,
      entry.packedSize,
      entry.encrypted,
      entry.method,
      entry.index,
    );
  }
  return judge.finish({
    physicalSize: listing.physicalSize,
    entries: listing.entries.length,
    warnings: listing.warnings,
    damage: listing.damage,
  });
}

/** What the archive-wide rules read besides the entries. */
export interface InspectionTail {
  physicalSize: number | null;
  /** How many entries were added. */
  entries: number;
  warnings: readonly string[];
  damage?: readonly string[];
}

/** `inspect` an entry at a time, from the fields it reads (see `ListingEntry`): no record per entry is needed. */
export interface Inspector {
  add(
    rawPath: string,
    isDir: boolean,
    isSymlink: boolean,
    size: number,
    packedSize: number | null,
    encrypted: boolean,
    method: string | null,
    index: number | undefined,
  ): void;
  finish(tail: InspectionTail): InspectionResult;
}

export function inspector(): Inspector {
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
  /** Raises a per-entry code with the entry's raw path (or `sample`) and blocks by the code's rule. */
  const raiseFor = (index: number | undefined, code: FindingCode, sample: string): void => {
    const blocking = blocks(code);
    raiseFinding(code, sample, blocking);
    if (blocking && index !== undefined) blockedEntries.add(index);
  };

  // Duplicate keys in the order first met, each with its count and whether a file has it
  // (count * 2 + file), and every key that is a folder of another key: a file whose key is also
  // such a folder ("docs" beside "docs/x.exe") hides one or the other when written.
  const keys = new Map<string, number>();
  const folders = new Set<string>();
  let lastParent: string | null = null;
  let unpackedTotal = 0;
  let packedTotal = 0;
  let allPackedKnown = true;

  const add: Inspector["add"] = (raw, isDir, isSymlink, size, packedSize, encrypted, method, index) => {
    const posix = toPosixPath(raw);
    // The segments as pathSegments gives them. When no part is empty they are the parts of the
    // slash form itself, which is then split only when a rule needs the segments.
    const whole =
      posix !== "" &&
      posix.charCodeAt(0) !== 0x2f &&
      posix.charCodeAt(posix.length - 1) !== 0x2f &&
      !posix.includes("//");
    let segments: string[] | null = whole ? null : posix.split("/").filter(nonEmpty);

    // Rules for every entry, folders included, in the order the display needs.
    if (absolutePathPattern.test(raw)) raiseFor(index, "ABSOLUTE_PATH", raw);
    if (posix.includes("..") && (segments ??= posix.split("/")).includes("..")) raiseFor(index, "PATH_TRAVERSAL", raw);
    if (isSymlink) raiseFor(index, "LINK_ENTRY", raw);
    if (
      posix.includes(":") &&
      (segments ??= posix.split("/")).some((s, i) => s.includes(":") && !(i === 0 && driveSegmentPattern.test(s)))
    ) {
      raiseFor(index, "ALTERNATE_DATA_STREAM", raw);
    }
    if (
      reservedHintPattern.test(posix) &&
      (segments ??= posix.split("/")).some(
        (s) => s !== "." && s !== ".." && (s.endsWith(".") || s.endsWith(" ") || reservedNamePattern.test(s)),
      )
    ) {
      raiseFor(index, "RESERVED_NAME", raw);
    }
    if (controlCharPattern.test(raw)) raiseFor(index, "CONTROL_CHARS", raw);
    if (bidiControlPattern.test(raw)) raiseFor(index, "BIDI_OVERRIDE", raw);
    if (raw.length > longPathLength) raiseFor(index, "LONG_PATH", raw);
    if (nonAsciiPattern.test(raw)) {
      const normalized = raw.normalize("NFC");
      if (normalized !== raw) raiseFor(index, "MAC_NAMES", normalized);
    }
    if (isSystemJunk(raw)) raiseFor(index, "SYSTEM_JUNK", raw);

    const key = (whole ? posix : segments!.join("/")).toLowerCase();
    const held = keys.get(key);
    const file = isDir ? 0 : 1;
    keys.set(key, held === undefined ? 2 | file : (held + 2) | file);
    if (key !== "") {
      const cut = key.lastIndexOf("/");
      if (cut < 0) {
        folders.add("");
      } else if (!(lastParent !== null && cut === lastParent.length && key.startsWith(lastParent))) {
        // Archives list a folder's entries together: most keys share the folder of the one before.
        let parent = key.slice(0, cut);
        lastParent = parent;
        while (!folders.has(parent)) {
          folders.add(parent);
          const up = parent.lastIndexOf("/");
          parent = up < 0 ? "" : parent.slice(0, up);
        }
      }
    }

    if (isDir) return;
    unpackedTotal += size;
    if (packedSize === null) allPackedKnown = false;
    else packedTotal += packedSize;

    // Rules for file entries only, after the ones above.
    const names = segments ?? null;
    const base = names ? (names.length > 0 ? names[names.length - 1]! : "") : posix.slice(posix.lastIndexOf("/") + 1);
    const ext = extensionOfName(base);
    const executable = executableExtensions.has(ext);
    if (decoyNamePattern.test(base)) raiseFor(index, "DECOY_EXTENSION", raw);
    if (hasPaddedExtension(base)) raiseFor(index, "PADDED_EXTENSION", raw);
    if (encrypted && executable) raiseFor(index, "ENCRYPTED_EXECUTABLE", raw);
    if (!encrypted && executable) raiseFor(index, "EXECUTABLE", raw);
    if (macroExtensions.has(ext)) raiseFor(index, "MACRO_DOCUMENT", raw);
    if (diskImageExtensions.has(ext)) raiseFor(index, "DISK_IMAGE", raw);
    if (nestedArchiveExtensions.has(ext)) raiseFor(index, "NESTED_ARCHIVE", raw);
    if (secretNamePattern.test(base)) raiseFor(index, "SECRET_FILE", raw);
    if (encrypted) raiseFor(index, "ENCRYPTED", raw);
    if (encrypted && weakCipherPattern.test(method ?? "")) raiseFor(index, "WEAK_ENCRYPTION", raw);
    // Both patterns end in ".bin", so only such a name can match them.
    if (ext === "bin" && macroProjectPattern.test(raw)) raiseFor(index, "OFFICE_MACRO", raw);
    if (ext === "bin" && embeddedObjectPattern.test(raw)) raiseFor(index, "OFFICE_OLE_OBJECT", raw);
    if (packedSize !== null && size > entryBombSize && size / Math.max(packedSize, 1) > entryBombRatio) {
      raiseFor(index, "COMPRESSION_BOMB", raw);
    }
  };

  const finish = (listing: InspectionTail): InspectionResult => {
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
    if (listing.entries > manyEntries) raiseFinding("MANY_ENTRIES");
    for (const [key, held] of keys) {
      if (held >= 4 || (held & 1 && folders.has(key))) raiseFinding("DUPLICATE_PATH", key);
    }
    for (const warning of listing.warnings) raiseFinding("ENGINE_WARNING", warning);
    for (const text of listing.damage ?? []) raiseFinding("DAMAGED_ARCHIVE", text);

    return finalize([...findings.values()], blocked, blockedEntries);
  };
  return { add, finish };
}
