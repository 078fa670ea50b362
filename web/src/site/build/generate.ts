// Build step: writes the generated site files (host files, landing pages) into the built site, and
// derives the offline cache's version from the files it may store.
import { createHash } from "node:crypto";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, relative, sep } from "node:path";
import { hostFiles, type HostSettings } from "./hostFiles";
import { landingPages, type LandingSettings } from "./landing";

export type SiteSettings = HostSettings & LandingSettings;

export function writeSiteFiles(dist: string, settings: SiteSettings): void {
  for (const [name, text] of hostFiles(settings)) writeFileSync(join(dist, name), text);
  for (const [path, text] of landingPages(settings)) {
    const file = join(dist, path);
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, text);
  }
}

function listFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((d) =>
    d.isDirectory() ? listFiles(join(dir, d.name)) : d.isFile() ? [join(dir, d.name)] : [],
  );
}

/** Site paths the offline cache may store: everything but itself and the dashboard. */
export function storablePaths(dist: string): string[] {
  return listFiles(dist)
    .map((file) => "/" + relative(dist, file).split(sep).join("/"))
    .filter((path) => path !== "/sw.js" && !path.startsWith("/admin"))
    .sort();
}

/** A short hash over the paths and bytes of every storable file: any change gives a new cache. */
export function cacheVersion(dist: string): string {
  const hash = createHash("sha256");
  for (const path of storablePaths(dist)) {
    hash
      .update(path)
      .update("\0")
      .update(readFileSync(join(dist, path)))
      .update("\0");
  }
  return hash.digest("hex").slice(0, 16);
}
