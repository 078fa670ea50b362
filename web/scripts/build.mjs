// Bundles the page and copies static files into dist/. Run from web/.
import { build } from "esbuild";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { copyFileSync, cpSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { placeholderSettings } from "./placeholders.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
// A test build writes elsewhere (VESKAR_DIST) and may lay other settings over site.settings.json
// (VESKAR_SETTINGS_OVERLAY, a JSON file), e.g. loopback stand-ins for outside hosts.
const dist = process.env.VESKAR_DIST ? resolve(process.env.VESKAR_DIST) : join(root, "dist");
const settingsFile = join(root, "site.settings.json");
const settings = {
  ...JSON.parse(readFileSync(settingsFile, "utf8")),
  ...(process.env.VESKAR_SETTINGS_OVERLAY ? JSON.parse(readFileSync(process.env.VESKAR_SETTINGS_OVERLAY, "utf8")) : {}),
};
for (const [name, value] of placeholderSettings(settings)) {
  console.log(`site build: setting "${name}" still holds a placeholder value (${value}); replace it before publishing`);
}
// The bundles import the settings file; they get the same settings as the pages.
const settingsPlugin = {
  name: "site-settings",
  setup(b) {
    b.onLoad({ filter: /site\.settings\.json$/ }, (args) =>
      args.path === settingsFile ? { contents: JSON.stringify(settings), loader: "json" } : undefined,
    );
  },
};

// [entry, output] pairs; an entry joins the build once its module exists.
const bundles = [
  ["src/main.ts", "app.js"],
  ["src/engine/worker.ts", "worker-bundle.js"],
  ["src/compress/worker.ts", "compress-worker.js"],
  ["src/admin/main.ts", "admin/admin.js"],
];

// The archive engine (libarchive.wasm and its loader) comes from the engine build's cache.
const engineScript = join(root, "..", "scripts", "build-engine.sh");
const engineDir = execFileSync("bash", [engineScript, "print-wasm-dir"], { encoding: "utf8" }).trim();
if (!existsSync(join(engineDir, "libarchive.wasm"))) execFileSync("bash", [engineScript, "wasm"], { stdio: "inherit" });

/** A page module bundled for Node and loaded here, so the build runs the page's own code. */
async function importForBuild(entry, outName, plugins = []) {
  const { outputFiles } = await build({
    entryPoints: [join(root, entry)],
    bundle: true,
    platform: "node",
    format: "esm",
    target: "node20",
    write: false,
    logLevel: "warning",
    plugins,
  });
  const file = join(root, "node_modules", ".cache", "veskar-site", outName);
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, outputFiles[0].text);
  return import(`${pathToFileURL(file).href}?${Date.now()}`);
}

// Every key the page's code uses must have a text in every table (or be one of the keys the
// machine-translated tables may leave to English); a gap stops the build.
{
  const { stringProblems } = await importForBuild("src/i18n/coverage.ts", "strings.mjs", [settingsPlugin]);
  const { pageSources } = await import("./string-sources.mjs");
  const problems = stringProblems(pageSources(root));
  if (problems.length) throw new Error(`string tables:\n  ${problems.join("\n  ")}`);
}

rmSync(dist, { recursive: true, force: true });
mkdirSync(dist, { recursive: true });
if (existsSync(join(root, "public"))) cpSync(join(root, "public"), dist, { recursive: true });

// Site settings (addresses, operator lines) fill the {{name}} marks of the static pages, HTML-escaped.
const marks = { ...settings, siteDomain: new URL(settings.siteOrigin).host };
const escapeHtml = (v) => String(v).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
const htmlFiles = (dir) =>
  readdirSync(dir, { withFileTypes: true }).flatMap((d) =>
    d.isDirectory() ? htmlFiles(join(dir, d.name)) : d.name.endsWith(".html") ? [join(dir, d.name)] : [],
  );
for (const file of htmlFiles(dist)) {
  const text = readFileSync(file, "utf8").replace(/\{\{(\w+)\}\}/g, (mark, key) => {
    if (!(key in marks) || typeof marks[key] === "object") throw new Error(`${file}: no site setting "${key}"`);
    return escapeHtml(marks[key]);
  });
  writeFileSync(file, text);
}
// Data files with marks, JSON-escaped: ads.json (its sample house ad links to the site's home page)
// and site.json (it names the published registry bundle by its release download address).
for (const name of ["ads.json", "site.json"]) {
  const file = join(dist, name);
  writeFileSync(
    file,
    readFileSync(file, "utf8").replace(/\{\{(\w+)\}\}/g, (mark, key) => {
      if (!(key in settings)) throw new Error(`${name}: no site setting "${key}"`);
      return JSON.stringify(String(settings[key])).slice(1, -1);
    }),
  );
}

// Demo archives, icons, share image and engine licence: drawn by a script, cached by its hash.
const staticScript = join(root, "scripts", "make-static-files.py");
const staticCache = join(
  root,
  "node_modules",
  ".cache",
  "veskar-static",
  createHash("sha256").update(readFileSync(staticScript)).digest("hex").slice(0, 16),
);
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

/** A classic (non-module) script, minified, from one entry point. */
function classicScript(entry, outfile, define = {}) {
  return build({
    entryPoints: [join(root, entry)],
    outfile: join(dist, outfile),
    bundle: true,
    format: "iife",
    target: "es2022",
    minify: true,
    legalComments: "none",
    logLevel: "warning",
    define,
    plugins: [settingsPlugin],
  });
}

// The guide page's copy buttons.
await classicScript("src/site/run/clientsEntry.ts", "clients/clients.js");

// Host files and landing pages, made by the site module from the same settings.
const site = await importForBuild("src/site/build/generate.ts", "generate.mjs");
site.writeSiteFiles(dist, settings);

// The offline cache last: its cache name carries a hash of every file it may store, so every
// step that writes into dist/ has to come before this one.
await classicScript("src/site/run/sw.ts", "sw.js", { VESKAR_CACHE_VERSION: JSON.stringify(site.cacheVersion(dist)) });
console.log(`build: ${dist}`);
