// The one-glance summary of a listing: file count, unpacked size, file kinds, top folder,
// extraction hint, password protection and the software projects it holds.

import { extensionOf, extensionOfName, pathSegments, suggestedFolderName, type Listing } from "./listing";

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

export function summarize(listing: Listing): ArchiveSummary {
  const topNames = new Set<string>();
  const byCategory = new Map<FileCategory, CategoryStat>();
  const projects = new Set<ProjectKind>();
  let files = 0;
  let totalSize = 0;
  let encryptedFiles = 0;
  let holdsFolder = false;

  for (const entry of listing.entries) {
    // "." names no folder: extraction drops it, so "./a.txt" lies at the top.
    const segments = pathSegments(entry.path).filter((segment) => segment !== ".");
    if (segments.length > 0) {
      topNames.add(segments[0]);
      // Only an entry that has a top name can make that name a folder.
      if (segments.length > 1 || entry.isDir) holdsFolder = true;
    }
    if (entry.isDir) continue;
    files++;
    totalSize += entry.size;
    if (entry.encrypted) encryptedFiles++;

    const name = segments.length > 0 ? segments[segments.length - 1] : "";
    const category = categoryByExtension.get(extensionOfName(name)) ?? "other";
    const stat = byCategory.get(category);
    if (stat) stat.count++;
    else byCategory.set(category, { count: 1 });

    if (segments.length <= projectMarkerDepth) {
      for (const [marker, kind] of projectMarkers) if (marker.test(name)) projects.add(kind);
    }
  }

  const singleRootFolder = topNames.size === 1 && holdsFolder ? [...topNames][0] : null;
  return {
    files,
    totalSize,
    byCategory,
    singleRootFolder,
    suggestedFolder: suggestedFolderName(listing.path),
    extractionHint: singleRootFolder !== null ? "as-is" : "into-folder",
    projects: [...projects],
    encryptedFiles,
  };
}
