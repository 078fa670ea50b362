// Sums the result files of every lane: vitest JSON (*.json) and JUnit XML from ctest (*.xml).
// A lane that exited non-zero without any failed test counts as one failure, so a crash never hides.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

const dir = process.argv[2];
let passed = 0;
let failed = 0;
const files = readdirSync(dir);
const lanesWithFailures = new Set();
for (const name of files) {
  const text = readFileSync(join(dir, name), "utf8");
  const lane = name.replace(/\.[^.]+$/, "");
  if (name.endsWith(".json")) {
    const r = JSON.parse(text);
    passed += r.numPassedTests;
    failed += r.numFailedTests;
    if (r.numFailedTests > 0 || r.success === false) lanesWithFailures.add(lane);
  } else if (name.endsWith(".xml")) {
    const m = /<testsuite\b[^>]*>/.exec(text);
    const attr = (k) => Number((new RegExp(`\\b${k}="(\\d+)"`).exec(m?.[0] ?? "") ?? [])[1] ?? 0);
    const tests = attr("tests");
    const bad = attr("failures") + attr("errors");
    passed += tests - bad - attr("skipped") - attr("disabled");
    failed += bad;
    if (bad > 0) lanesWithFailures.add(lane);
  }
}
for (const name of files) {
  if (!name.endsWith(".exit-failed")) continue;
  const lane = name.replace(/\.exit-failed$/, "");
  if (!lanesWithFailures.has(lane)) failed += 1;
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed > 0 ? 1 : 0);
