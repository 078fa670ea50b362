// Bundles the page and copies static files into dist/. Run from web/.
import { build } from "esbuild";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { copyFileSync, cpSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
// A test build writes elsewhere (VESKAR_DIST) and may lay other settings over site.settings.json
// (VESKAR_SETTINGS_OVERLAY, a JSON file), e.g. loopback stand-ins for outside hosts.
const dist = process.env.VESKAR_DIST ? resolve(process.env.VESKAR_DIST) : join(root, "dist");
const settingsFile = join(root, "site.settings.json");
const settings = {
  ...JSON.parse(readFileSync(settingsFile, "utf8")),
  ...(process.env.VESKAR_SETTINGS_OVERLAY ? JSON.parse(readFileSync(process.env.VESKAR_SETTINGS_OVERLAY, "utf8")) : {}),
};
// The bundles import the settings file; they get the same settings as the pages.
const settingsPlugin = {
  name: "site-settings",
  setup(b) {
    b.onLoad({ filter: /site\.settings\.json$/ }, (args) =>
      args.path === settingsFile ? { contents: JSON.stringify(settings), loader: "json" } : undefined);
  },
};

// [entry, output] pairs; an entry joins the build once its module exists.
const bundles = [
  ["src/main.ts", "app.js"],
  ["src/engine/worker.ts", "worker-bundle.js"],
];

// The archive engine (libarchive.wasm and its loader) comes from the engine build's cache.
const engineScript = join(root, "..", "scripts", "build-engine.sh");
const engineDir = execFileSync("bash", [engineScript, "print-wasm-dir"], { encoding: "utf8" }).trim();
if (!existsSync(join(engineDir, "libarchive.wasm"))) execFileSync("bash", [engineScript, "wasm"], { stdio: "inherit" });

rmSync(dist, { recursive: true, force: true });
mkdirSync(dist, { recursive: true });
if (existsSync(join(root, "public"))) cpSync(join(root, "public"), dist, { recursive: true });

// Site settings (addresses, operator lines) fill the {{name}} marks of the top-level pages, HTML-escaped.
const escapeHtml = (v) => String(v).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
for (const name of readdirSync(dist)) {
  if (!name.endsWith(".html")) continue;
  const file = join(dist, name);
  const text = readFileSync(file, "utf8").replace(/\{\{(\w+)\}\}/g, (mark, key) => {
    if (!(key in settings)) throw new Error(`${name}: no site setting "${key}"`);
    return escapeHtml(settings[key]);
  });
  writeFileSync(file, text);
}
// ads.json: its sample house ad links to the site's home page.
const adsFile = join(dist, "ads.json");
writeFileSync(adsFile, readFileSync(adsFile, "utf8").replace(/\{\{(\w+)\}\}/g, (mark, key) => {
  if (!(key in settings)) throw new Error(`ads.json: no site setting "${key}"`);
  return JSON.stringify(String(settings[key])).slice(1, -1);
}));

// Demo archives, icons, share image and engine licence: drawn by a script, cached by its hash.
const staticScript = join(root, "scripts", "make-static-files.py");
const staticCache = join(root, "node_modules", ".cache", "veskar-static",
  createHash("sha256").update(readFileSync(staticScript)).digest("hex").slice(0, 16));
if (!existsSync(join(staticCache, "sample.zip"))) {
  rmSync(staticCache, { recursive: true, force: true });
  execFileSync("python3", [staticScript, staticCache], { stdio: "inherit" });
}
cpSync(staticCache, dist, { recursive: true });

for (const [entry, out] of bundles) {
  if (!existsSync(join(root, entry))) continue;
  await build({
    entryPoints: [join(root, entry)],
    outfile: join(dist, out),
    bundle: true,
    format: "esm",
    target: "es2022",
    minify: true,
    sourcemap: false,
    legalComments: "none",
    logLevel: "warning",
    alias: { "libarchive-engine": join(engineDir, "libarchive.mjs") },
    plugins: [settingsPlugin],
  });
}
copyFileSync(join(engineDir, "libarchive.wasm"), join(dist, "libarchive.wasm"));
console.log(`build: ${dist}`);
