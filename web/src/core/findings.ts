// The finding vocabulary (35 codes with severity and English message) and the steps that
// turn raised findings into a verdict: finalize, makeFindings, mergeInspections.

export type Severity = "danger" | "warn" | "info";
export type VerdictLevel = "danger" | "caution" | "safe";

export interface FindingDefinition {
  severity: Severity;
  message: string;
  /** Whether the code puts the entries it flags on the blocked list. */
  blocks: boolean;
}

const definitions = {
  PATH_TRAVERSAL: ["danger", 'Entry path escapes the destination folder with "..". Blocked.', true],
  ABSOLUTE_PATH: ["danger", "Entry uses an absolute path or drive letter. Blocked.", true],
  LINK_ENTRY: [
    "danger",
    "Entry is a symbolic/hard link, a common way to write outside the target folder. Blocked.",
    true,
  ],
  ALTERNATE_DATA_STREAM: ["danger", 'Entry name contains ":" (NTFS alternate data stream). Blocked.', true],
  RESERVED_NAME: ["warn", "Entry uses a reserved Windows name or a trailing dot/space. Blocked.", true],
  CONTROL_CHARS: ["warn", "Entry name contains control characters. Blocked.", true],
  BIDI_OVERRIDE: [
    "danger",
    "Entry name contains right-to-left override characters used to disguise extensions.",
    false,
  ],
  DECOY_EXTENSION: ["danger", 'Executable disguised with a document/image extension (e.g. "invoice.pdf.exe").', false],
  PADDED_EXTENSION: ["danger", "Real extension is hidden behind a run of spaces.", false],
  ENCRYPTED_EXECUTABLE: [
    "danger",
    "Password-protected executable: antivirus cannot scan it. Typical malware delivery.",
    false,
  ],
  EXECUTABLE: ["warn", "Contains programs or scripts that can run code when opened.", false],
  MACRO_DOCUMENT: ["warn", "Contains macro-enabled Office documents.", false],
  DISK_IMAGE: ["warn", "Contains disk images (ISO/IMG/VHD), which can bypass download warnings.", false],
  COMPRESSION_BOMB: ["danger", "Unpacked size is extreme relative to the archive (possible zip bomb).", false],
  VERY_LARGE: ["warn", "Unpacked size is very large.", false],
  MANY_ENTRIES: ["warn", "Archive contains an unusually large number of entries.", false],
  DUPLICATE_PATH: ["warn", "Several entries map to the same path (later ones could overwrite earlier ones).", false],
  SECRET_FILE: ["warn", "Contains files that usually hold secrets (keys, .env, credentials).", false],
  NESTED_ARCHIVE: ["info", "Contains other archives; they are not scanned until opened.", false],
  ENCRYPTED: ["info", "Some entries are encrypted; their contents cannot be inspected without the password.", false],
  LONG_PATH: ["info", "Some paths are longer than 240 characters and may fail on older Windows setups.", false],
  ENGINE_WARNING: ["info", "The archive engine reported warnings while reading this archive.", false],
  OVERLAPPING_ENTRIES: [
    "danger",
    "Several entries share the same compressed data (overlapping-files zip bomb technique). Extraction refused.",
    true,
  ],
  NAME_MISMATCH: ["warn", "The archive engine shows different names than the ones stored in the file.", false],
  NESTED_DANGER: ["danger", "An archive inside this archive is dangerous.", false],
  NESTED_CAUTION: ["warn", "An archive inside this archive needs caution.", false],
  WEAK_ENCRYPTION: [
    "info",
    "Uses old ZipCrypto encryption, which can be cracked. Re-pack with AES-256 for real protection.",
    false,
  ],
  OFFICE_MACRO: [
    "warn",
    "Office document contains VBA macros (vbaProject.bin), even if the extension does not say so.",
    false,
  ],
  OFFICE_OLE_OBJECT: [
    "warn",
    "Office document contains embedded OLE objects, a common way to hide programs in documents.",
    false,
  ],
  OFFICE_REMOTE_TEMPLATE: [
    "danger",
    "Office document loads a template or object from the internet when opened (remote template injection).",
    false,
  ],
  HIDDEN_EXECUTABLE: [
    "danger",
    "A file with a harmless-looking extension is actually a program (checked by its content).",
    false,
  ],
  LNK_COMMAND: [
    "danger",
    "A shortcut (.lnk) launches a command interpreter or downloader (PowerShell, cmd, mshta, ...).",
    false,
  ],
  HIDDEN_DATA: [
    "warn",
    "Extra data is hidden after the archive's normal end \u2014 a technique used to smuggle a payload or a second file (polyglot). Legitimate archives end at their directory.",
    false,
  ],
  MAC_NAMES: [
    "info",
    "Names were made on a Mac (decomposed letters, e.g. Korean shown as separate jamo); they are fixed when extracting.",
    false,
  ],
  SYSTEM_JUNK: [
    "info",
    "Contains system clutter (__MACOSX, .DS_Store, Thumbs.db); it is left out when extracting.",
    false,
  ],
  // Not "info": a list that may be incomplete cannot be called safe. Receivers of a share link
  // that predate the code show it by its code and the severity the link carries.
  DAMAGED_ARCHIVE: [
    "warn",
    "The archive is damaged: part of it could not be read, so this list may be incomplete.",
    false,
  ],
} as const satisfies Record<string, readonly [Severity, string, boolean]>;

export type FindingCode = keyof typeof definitions;

/** The 36 codes in their defined order. */
export const findingCodes = Object.keys(definitions) as FindingCode[];

/** Code → definition. A Map, because share links hand in codes as outside text. */
export const findingTable: ReadonlyMap<string, FindingDefinition> = new Map(
  findingCodes.map((code) => {
    const [severity, message, blocks] = definitions[code];
    return [code, { severity, message, blocks }];
  }),
);

export function isFindingCode(text: string): text is FindingCode {
  return findingTable.has(text);
}

function definitionOf(code: FindingCode): FindingDefinition {
  return findingTable.get(code)!;
}

export function severityOf(code: FindingCode): Severity {
  return definitionOf(code).severity;
}

export function messageOf(code: FindingCode): string {
  return definitionOf(code).message;
}

/** Samples kept per finding; counts are never capped. */
export const maxSamples = 20;

export interface Finding {
  code: FindingCode;
  severity: Severity;
  message: string;
  count: number;
  samples: string[];
}

/** A finding handed in from outside the rules (the overlap check). */
export interface FindingInput {
  code: FindingCode;
  count?: number;
  samples?: readonly string[];
}

export interface InspectionResult {
  level: VerdictLevel;
  findings: Finding[];
  /** Raw paths never to be extracted or previewed, each once, compared as exact text. */
  blocked: string[];
  /**
   * The same entries by identity: the `index` of each blocked entry that has one, each once.
   * A name can be shortened on its way through the engine (at a NUL); a position cannot.
   */
  blockedEntries?: number[];
}

export function severityRank(severity: string): number {
  return severity === "danger" ? 2 : severity === "warn" ? 1 : 0;
}

export function verdictLevel(findings: readonly Finding[]): VerdictLevel {
  let rank = 0;
  for (const finding of findings) rank = Math.max(rank, severityRank(finding.severity));
  return rank === 2 ? "danger" : rank === 1 ? "caution" : "safe";
}

/** Sorts by severity (stable), derives the level and removes repeated blocked paths. */
export function finalize(
  findings: readonly Finding[],
  blocked: Iterable<string>,
  blockedEntries: Iterable<number> = [],
): InspectionResult {
  const sorted = [...findings].sort((a, b) => severityRank(b.severity) - severityRank(a.severity));
  return {
    level: verdictLevel(sorted),
    findings: sorted,
    blocked: [...new Set(blocked)],
    blockedEntries: [...new Set(blockedEntries)],
  };
}

export function makeFindings(inputs: readonly FindingInput[]): Finding[] {
  return inputs.map((input) => {
    const { severity, message } = definitionOf(input.code);
    const count = input.count ?? input.samples?.length ?? 1;
    const samples = input.samples ? input.samples.slice(0, maxSamples) : [];
    return { code: input.code, severity, message, count, samples };
  });
}

/** Joins two inspections: one finding per code, the larger count, samples topped up to 20. */
export function mergeInspections(
  first: InspectionResult,
  second: { findings: readonly Finding[]; blocked: readonly string[]; blockedEntries?: readonly number[] },
): InspectionResult {
  const byCode = new Map<FindingCode, Finding>();
  for (const finding of first.findings) byCode.set(finding.code, { ...finding, samples: [...finding.samples] });
  for (const finding of second.findings) {
    const held = byCode.get(finding.code);
    if (!held) {
      byCode.set(finding.code, { ...finding, samples: [...finding.samples] });
      continue;
    }
    held.count = Math.max(held.count, finding.count);
    for (const sample of finding.samples) {
      if (held.samples.length < maxSamples && !held.samples.includes(sample)) held.samples.push(sample);
    }
  }
  return finalize(
    [...byCode.values()],
    [...first.blocked, ...second.blocked],
    [...(first.blockedEntries ?? []), ...(second.blockedEntries ?? [])],
  );
}
