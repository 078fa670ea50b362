// Runs every benchmark file under bench/ in turn (each prints its own figures).
import { readdirSync } from "node:fs";
import { spawnSync } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const benchDir = join(root, "bench");
const only = process.argv.slice(2);
for (const name of readdirSync(benchDir).sort()) {
  if (!/\.bench\.ts$/.test(name)) continue;
  if (only.length && !only.some((o) => name.includes(o))) continue;
  console.log(`== ${name}`);
  // The page is measured in the browser people use, not the tests' headless shell.
  const env = { CHROMIUM_PATH: "/usr/bin/chromium", ...process.env };
  const r = spawnSync("npx", ["tsx", join(benchDir, name)], { cwd: root, stdio: "inherit", env });
  if (r.status !== 0) process.exitCode = 1;
}
