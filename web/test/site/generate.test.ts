// The build's site step: generated files land in the site, and the cache version follows the files.
import { describe, expect, it } from "vitest";
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { cacheVersion, storablePaths, writeSiteFiles } from "../../src/site/build/generate";
import settings from "../../site.settings.json";

function site(): string {
  const dir = mkdtempSync(join(tmpdir(), "veskar-site-"));
  writeFileSync(join(dir, "index.html"), "<!DOCTYPE html>");
  writeFileSync(join(dir, "app.js"), "1");
  writeFileSync(join(dir, "sw.js"), "worker");
  mkdirSync(join(dir, "admin"));
  writeFileSync(join(dir, "admin", "index.html"), "dashboard");
  return dir;
}

describe("writeSiteFiles", () => {
  it("writes the host files and the fourteen landing pages", () => {
    const dir = site();
    writeSiteFiles(dir, settings);
    expect(readFileSync(join(dir, "_redirects"), "utf8").split("\n")[0]).toBe("/admin /admin/ 301");
    expect(readFileSync(join(dir, "open-7z", "en", "index.html"), "utf8")).toMatch(
      /^<!DOCTYPE html>\n<html lang="en">/,
    );
    expect(storablePaths(dir).filter((p) => p.endsWith("/index.html") && p !== "/index.html")).toHaveLength(14);
  });
});

describe("cacheVersion", () => {
  it("changes with any storable file's bytes or name, never with the worker or the dashboard", () => {
    const dir = site();
    const first = cacheVersion(dir);
    expect(first).toMatch(/^[0-9a-f]{16}$/);
    writeFileSync(join(dir, "sw.js"), "another worker");
    writeFileSync(join(dir, "admin", "index.html"), "another dashboard");
    expect(cacheVersion(dir)).toBe(first);
    writeFileSync(join(dir, "app.js"), "2");
    const second = cacheVersion(dir);
    expect(second).not.toBe(first);
    writeFileSync(join(dir, "icon.png"), "");
    expect(cacheVersion(dir)).not.toBe(second);
  });
});
