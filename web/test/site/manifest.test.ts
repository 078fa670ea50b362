// The web-app manifest as shipped: its keys in order, its icons, nothing else.
import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";

const text = readFileSync(join(__dirname, "../../public/manifest.webmanifest"), "utf8");
const manifest = JSON.parse(text);

describe("manifest.webmanifest", () => {
  it("is two-space JSON with exactly the app's keys, in order", () => {
    expect(text).toBe(JSON.stringify(manifest, null, 2) + "\n");
    expect(Object.keys(manifest)).toEqual([
      "name",
      "short_name",
      "description",
      "lang",
      "start_url",
      "scope",
      "display",
      "background_color",
      "theme_color",
      "categories",
      "icons",
    ]);
    expect(manifest).toMatchObject({
      name: "Veskar",
      short_name: "Veskar",
      lang: "en",
      start_url: "/",
      scope: "/",
      display: "standalone",
      background_color: "#f6f6f3",
      theme_color: "#0d9488",
      categories: ["utilities", "productivity", "security"],
    });
    expect(manifest.description).toBe(
      "Open ZIP, RAR, 7Z and TAR archives safely in your browser \u2014 see inside before you extract. Nothing is uploaded.",
    );
  });

  it("names three icons, the last one maskable", () => {
    expect(manifest.icons).toEqual([
      { src: "/icon-192.png", sizes: "192x192", type: "image/png", purpose: "any" },
      { src: "/icon-512.png", sizes: "512x512", type: "image/png", purpose: "any" },
      { src: "/maskable-512.png", sizes: "512x512", type: "image/png", purpose: "maskable" },
    ]);
    for (const icon of manifest.icons) expect(Object.keys(icon)).toEqual(["src", "sizes", "type", "purpose"]);
  });
});
