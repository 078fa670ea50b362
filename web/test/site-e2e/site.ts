// A copy of the built site for one test run, with its host files made from test settings.
import { cpSync, existsSync, mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { hostFiles } from "../../src/site/build/hostFiles";
import settings from "../../site.settings.json";

export const dist = fileURLToPath(new URL("../../dist", import.meta.url));

/** Marks the stand-in dashboard page, used until the built site has the real one. */
export const placeholderMark = "veskar-dashboard-placeholder";

export function copySite(overrides: Partial<typeof settings> = {}): string {
  if (!existsSync(join(dist, "index.html"))) throw new Error("web/dist is not built (npm run build)");
  const dir = mkdtempSync(join(tmpdir(), "veskar-site-"));
  cpSync(dist, dir, { recursive: true });
  if (!existsSync(join(dir, "admin", "index.html"))) {
    mkdirSync(join(dir, "admin"), { recursive: true });
    writeFileSync(
      join(dir, "admin", "index.html"),
      `<!DOCTYPE html>\n<html lang="ko"><head><meta charset="UTF-8"><title>${placeholderMark}</title>` +
        `<style nonce="__VESKAR_STYLE_NONCE__">body{margin:0}</style></head><body><p>${placeholderMark}</p></body></html>\n`,
    );
  }
  if (!existsSync(join(dir, "admin", "admin.js"))) writeFileSync(join(dir, "admin", "admin.js"), '"use strict";\n');
  for (const [name, text] of hostFiles({ ...settings, ...overrides })) writeFileSync(join(dir, name), text);
  return dir;
}
