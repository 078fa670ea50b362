// Listing records (one archive as the inspection sees it) and the small text helpers
// every other module uses on entry paths, archive names and byte counts.

/** One entry of an archive. `path` is always `toPosixPath(rawPath)`. */
export interface ListingEntry {
  /** The path exactly as the source names it; the entry's identity for blocking. */
  rawPath: string;
  path: string;
  isDir: boolean;
  size: number;
  packedSize: number | null;
  modified: Date | null;
  encrypted: boolean;
  /** CRC-32 as 8 upper-case hex digits. */
  crc: string | null;
  /** Compression method as decimal digits ("0" stored, "8" DEFLATE) or a cipher name. */
  method: string | null;
  attributes: null;
  /** The entry is a link or a device (symbolic or hard link, block or character device, FIFO, socket). */
  isSymlink: boolean;
  /** What a link points at, when the source says. */
  linkTarget: string | null;
  /**
   * The entry's identity: its 0-based position in its source (the engine's header walk, or the
   * ZIP central directory). Absent where no source position applies.
   */
  index?: number;
}

/** One archive: its name, size and entries in source order. */
export interface Listing {
  path: string;
  type: string | null;
  /** Size of the file the user gave, before any name repair. */
  physicalSize: number | null;
  entries: ListingEntry[];
  warnings: string[];
  /** What the engine could not read of the archive (absent or empty when it read whole). */
  damage?: string[];
  props: Record<string, unknown>;
  codepage: number | null;
  /** Encoding the entry names were repaired from, or null. */
  nameEncoding: string | null;
  compressedTar: boolean;
}

export function toPosixPath(path: string): string {
  return path.includes("\\") ? path.replaceAll("\\", "/") : path;
}

/** Parts between slashes (backslashes count as slashes); empty parts dropped, "." and ".." kept. */
export function pathSegments(path: string): string[] {
  const parts = toPosixPath(path).split("/");
  return parts.includes("") ? parts.filter((part) => part !== "") : parts;
}

export function baseName(path: string): string {
  let end = path.length;
  while (end > 0 && (path[end - 1] === "/" || path[end - 1] === "\\")) end--;
  const head = path.slice(0, end);
  return head.slice(Math.max(head.lastIndexOf("/"), head.lastIndexOf("\\")) + 1);
}

/** Lower-cased text after the last dot of the last segment; "" for .bashrc, "name." or no dot. */
export function extensionOf(path: string): string {
  return extensionOfName(baseName(path));
}

/** `extensionOf` for a text that is already one segment. */
export function extensionOfName(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
}

/** Multi-part endings that name one archive (photos.tar.gz, backup.part1.rar, data.7z.001). */
export const compoundExtensionPattern = /\.(tar\.(gz|bz2|xz|zst|lz|lzma)|part\d+\.rar|7z\.\d{3}|zip\.\d{3})$/i;

// Characters Windows refuses in a file name.
const forbiddenNameChars = /[<>:"/\\|?*\u0000-\u001f]/g;

/** A folder name for extracting an archive, made from its file name. */
export function suggestedFolderName(fileName: string): string {
  let name = baseName(fileName);
  const compound = compoundExtensionPattern.exec(name);
  if (compound) {
    name = name.slice(0, compound.index);
  } else {
    // The last extension: a final dot followed by at least one character (none a dot).
    const dot = name.lastIndexOf(".");
    if (dot >= 0 && dot < name.length - 1) name = name.slice(0, dot);
  }
  name = name.replace(forbiddenNameChars, "_");
  // Trailing dots and spaces, by hand: a regex here backtracks on long runs.
  let end = name.length;
  while (end > 0 && (name[end - 1] === "." || name[end - 1] === " ")) end--;
  // After the replacement above, trim() removes exactly the Zs spaces, U+FEFF, U+2028 and U+2029.
  name = name.slice(0, end).trim();
  return name === "" ? "extracted" : name;
}

const sizeUnits = ["KB", "MB", "GB", "TB"] as const;

/** A byte count split for display: the value in its unit and how many decimals it shows. */
export interface SizeParts {
  readonly value: number;
  readonly unit: "B" | (typeof sizeUnits)[number];
  readonly digits: 0 | 1;
}

/** Below 1024 whole bytes; else powers of 1024 up to TB, one decimal below 100. */
export function sizeParts(bytes: number): SizeParts {
  if (bytes < 1024) return { value: bytes, unit: "B", digits: 0 };
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < sizeUnits.length - 1) {
    value /= 1024;
    unit++;
  }
  return { value, unit: sizeUnits[unit], digits: value >= 100 ? 0 : 1 };
}

/** "512 B", "1.3 KB", "256 KB": one decimal below 100, halves round up, independent of language. */
export function formatSize(bytes: number): string {
  const { value, unit, digits } = sizeParts(bytes);
  // Dividing by 1024 is exact, and toFixed rounds the exact value with halves going up.
  return `${value.toFixed(digits)} ${unit}`;
}
