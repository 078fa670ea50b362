// Runs every benchmark file under bench/ in turn (each prints its own figures).
import { readdirSync } from "node:fs";
import { spawnSync } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const benchDir = join(root, "bench");
// Named whole ("page", "page.bench" or "page.bench.ts"): "page" is not also "extract-page".
const only = process.argv.slice(2).map((o) => o.replace(/(\.bench)?(\.ts)?$/, ".bench.ts"));
const names = readdirSync(benchDir).sort();
for (const missing of only.filter((o) => !names.includes(o))) {
  console.error(`no benchmark ${missing} under bench/`);
  process.exitCode = 1;
}
for (const name of names) {
  if (!/\.bench\.ts$/.test(name)) continue;
  if (only.length && !only.includes(name)) continue;
  console.log(`== ${name}`);
  // The page is measured in the browser people use, not the tests' headless shell.
  const env = { CHROMIUM_PATH: "/usr/bin/chromium", ...process.env };
  const r = spawnSync("npx", ["tsx", join(benchDir, name)], { cwd: root, stdio: "inherit", env });
  if (r.status !== 0) process.exitCode = 1;
}
