// Sums the result files of every lane: vitest JSON (*.json) and JUnit XML (*.xml: ctest, node --test, check).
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
  const lane = name.replace(/\.[^.]+$/, "").replaceAll("-", "_");
  if (name.endsWith(".json")) {
    const r = JSON.parse(text);
    passed += r.numPassedTests;
    failed += r.numFailedTests;
    if (r.numFailedTests > 0 || r.success === false) lanesWithFailures.add(lane);
  } else if (name.endsWith(".xml")) {
    // Each test case on its own: a file may hold several suites (one per group of window tests).
    let bad = 0;
    for (const [, attrs, body = ""] of text.matchAll(/<testcase\b([^>]*?)(?:\/>|>([\s\S]*?)<\/testcase>)/g)) {
      if (/<(failure|error)\b/.test(body)) bad++;
      else if (!/<skipped\b/.test(body) && !/\bstatus="(disabled|notrun)"/.test(attrs)) passed++;
    }
    failed += bad;
    if (bad > 0) lanesWithFailures.add(lane);
  }
}
for (const name of files) {
  if (!name.endsWith(".exit-failed")) continue;
  // A lane's result files are named after it ("check" → "check-sanitizers.xml").
  const lane = name.replace(/\.exit-failed$/, "");
  if (![...lanesWithFailures].some((file) => file.startsWith(lane))) failed += 1;
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed > 0 ? 1 : 0);
