// The one-glance summary of a listing: file count, unpacked size, file kinds, top folder,
// extraction hint, password protection and the software projects it holds.

import { extensionOf, extensionOfName, pathSegments, suggestedFolderName, toPosixPath, type Listing } from "./listing";

const categoryExtensions = {
  image: "jpg jpeg png gif webp bmp tif tiff heic heif avif svg ico raw cr2 cr3 nef arw dng psd",
  video: "mp4 mov avi mkv wmv webm flv m4v mpg mpeg 3gp",
  audio: "mp3 wav flac aac ogg m4a wma opus mid midi",
  document: "pdf doc docx docm hwp hwpx odt rtf txt md pages epub",
  spreadsheet: "xls xlsx xlsm csv tsv ods numbers",
  presentation: "ppt pptx pptm odp key",
  code:
    "js mjs cjs ts tsx jsx py java kt c h cpp hpp cs go rs rb php swift scala lua dart vue svelte sql " +
    "html css scss json yaml yml toml xml gradle ipynb",
  archive: "zip 7z rar tar gz tgz bz2 xz zst cab egg alz lzh arj",
  executable: "exe dll msi msix appx bat cmd com scr ps1 vbs sh apk app dmg pkg deb rpm jar lnk",
  font: "ttf otf woff woff2",
  "disk-image": "iso img vhd vhdx vmdk",
} as const;

export type FileCategory = keyof typeof categoryExtensions | "other";

/** The twelve categories in their defined order. */
export const fileCategories: readonly FileCategory[] = [
  ...(Object.keys(categoryExtensions) as (keyof typeof categoryExtensions)[]),
  "other",
];

// Extension → category; a Map because extensions come from archive entries.
const categoryByExtension = new Map<string, FileCategory>(
  (Object.entries(categoryExtensions) as [FileCategory, string][]).flatMap(([category, list]) =>
    list.split(" ").map((ext) => [ext, category] as const),
  ),
);

export function categoryOf(path: string): FileCategory {
  return categoryByExtension.get(extensionOf(path)) ?? "other";
}

export type ProjectKind =
  "node" | "rust" | "go" | "python" | "java" | "dotnet" | "php" | "ruby" | "flutter" | "godot" | "unreal" | "unity";

/** Marker-file patterns on a file's base name, in detection order (ASCII case folding only). */
export const projectMarkers: readonly (readonly [RegExp, ProjectKind])[] = [
  [/^package\.json$/i, "node"],
  [/^cargo\.toml$/i, "rust"],
  [/^go\.mod$/i, "go"],
  [/^(pyproject\.toml|requirements\.txt|setup\.py)$/i, "python"],
  [/^(pom\.xml|build\.gradle(\.kts)?)$/i, "java"],
  [/\.(sln|csproj)$/i, "dotnet"],
  [/^composer\.json$/i, "php"],
  [/^gemfile$/i, "ruby"],
  [/^pubspec\.yaml$/i, "flutter"],
  [/^project\.godot$/i, "godot"],
  [/\.uproject$/i, "unreal"],
  [/^projectversion\.txt$/i, "unity"],
];

/** Matches exactly the names some marker matches: one test per file instead of twelve. */
const anyProjectMarker = new RegExp(projectMarkers.map(([marker]) => marker.source).join("|"), "i");

/** A marker file counts at most three folders deep (its own name is the fourth segment). */
export const projectMarkerDepth = 4;

export type ExtractionHint = "as-is" | "into-folder";

export interface CategoryStat {
  count: number;
}

export interface ArchiveSummary {
  files: number;
  totalSize: number;
  /** Categories with at least one file, in the order their first file comes in the listing. */
  byCategory: Map<FileCategory, CategoryStat>;
  singleRootFolder: string | null;
  suggestedFolder: string;
  extractionHint: ExtractionHint;
  projects: ProjectKind[];
  encryptedFiles: number;
  /** Encrypted in a way the engine cannot decrypt: set by the open, which knows the engine. */
  undecryptable?: boolean;
}

/** The number of segments of a path with no empty part: its slashes and one. */
function segmentCount(posix: string): number {
  let count = 1;
  for (let at = posix.indexOf("/"); at >= 0; at = posix.indexOf("/", at + 1)) count++;
  return count;
}

function hasDotSegment(posix: string): boolean {
  return posix === "." || posix.startsWith("./") || posix.endsWith("/.") || posix.includes("/./");
}

export function summarize(listing: Listing): ArchiveSummary {
  const summary = summarizer();
  for (const entry of listing.entries) summary.add(entry.path, entry.isDir, entry.size, entry.encrypted);
  return summary.finish(listing.path);
}

/** `summarize` an entry at a time, from the fields it reads (see `ListingEntry`): no record per entry is needed. */
export interface Summarizer {
  add(path: string, isDir: boolean, size: number, encrypted: boolean): void;
  /** The summary, its suggested folder named after the archive's own path. */
  finish(archivePath: string): ArchiveSummary;
}

export function summarizer(): Summarizer {
  // The top name of the first entry that has one, and whether every such entry shares it.
  let root: string | null = null;
  let oneRoot = true;
  const byCategory = new Map<FileCategory, CategoryStat>();
  const projects = new Set<ProjectKind>();
  let files = 0;
  let totalSize = 0;
  let encryptedFiles = 0;
  let holdsFolder = false;

  const add: Summarizer["add"] = (path, isDir, size, encrypted) => {
    const posix = toPosixPath(path);
    // The segments as pathSegments gives them; a path with no empty part and no "." part is
    // read in place.
    const whole =
      posix !== "" &&
      posix.charCodeAt(0) !== 0x2f &&
      posix.charCodeAt(posix.length - 1) !== 0x2f &&
      !posix.includes("//") &&
      !hasDotSegment(posix);
    // "." names no folder: extraction drops it, so "./a.txt" lies at the top.
    const segments = whole ? null : pathSegments(posix).filter((segment) => segment !== ".");
    let name: string;
    if (segments) {
      if (segments.length > 0) {
        const top = segments[0]!;
        if (root === null) root = top;
        else if (top !== root) oneRoot = false;
        // Only an entry that has a top name can make that name a folder.
        if (segments.length > 1 || isDir) holdsFolder = true;
      }
      name = segments.length > 0 ? segments[segments.length - 1]! : "";
    } else {
      const first = posix.indexOf("/");
      const topLength = first < 0 ? posix.length : first;
      // Most paths lead with the root met so far: no need to cut their top name out.
      if (root === null) root = posix.slice(0, topLength);
      else if (oneRoot && !(topLength === root.length && posix.startsWith(root))) oneRoot = false;
      if (first >= 0 || isDir) holdsFolder = true;
      name = posix.slice(posix.lastIndexOf("/") + 1);
    }
    if (isDir) return;
    files++;
    totalSize += size;
    if (encrypted) encryptedFiles++;

    const category = categoryByExtension.get(extensionOfName(name)) ?? "other";
    const stat = byCategory.get(category);
    if (stat) stat.count++;
    else byCategory.set(category, { count: 1 });

    if (anyProjectMarker.test(name) && (segments ? segments.length : segmentCount(posix)) <= projectMarkerDepth) {
      for (const [marker, kind] of projectMarkers) if (marker.test(name)) projects.add(kind);
    }
  };

  const finish = (archivePath: string): ArchiveSummary => {
    const singleRootFolder = root !== null && oneRoot && holdsFolder ? root : null;
    return {
      files,
      totalSize,
      byCategory,
      singleRootFolder,
      suggestedFolder: suggestedFolderName(archivePath),
      extractionHint: singleRootFolder !== null ? "as-is" : "into-folder",
      projects: [...projects],
      encryptedFiles,
    };
  };
  return { add, finish };
}
