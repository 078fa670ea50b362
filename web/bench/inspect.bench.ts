// Time of `inspect` (and `summarize`) over large and hostile listings. Prints figures only.
import { performance } from "node:perf_hooks";
import { inspect, paddedNamePattern } from "../src/core/inspect";
import type { ListingEntry } from "../src/core/listing";
import { summarize } from "../src/core/summary";
import { fileEntry, folderEntry, listingOf } from "../test/listingFixtures";

function timed<T>(run: () => T, rounds: number): { ms: number; result: T } {
  let best = Infinity;
  let result = run(); // warm-up
  for (let i = 0; i < rounds; i++) {
    const start = performance.now();
    result = run();
    best = Math.min(best, performance.now() - start);
  }
  return { ms: best, result };
}

// Mixed names: plain, deep, decomposed Korean (as a Mac stores it), and hostile ones.
function syntheticEntries(count: number): ListingEntry[] {
  const korean = "\uc81c\uc8fc\uc5ec\ud589/\uc0ac\uc9c4".normalize("NFD");
  const kinds: ((i: number) => ListingEntry)[] = [
    (i) => fileEntry(`Trip/photos/IMG_${i}.jpg`, { size: 3_000_000, packedSize: 2_900_000 }),
    (i) => fileEntry(`src/module${i % 97}/file${i}.ts`, { size: 4_000, packedSize: 1_200 }),
    (i) => fileEntry(`${korean}/${i}.png`, { size: 80_000, packedSize: 79_000 }),
    (i) => folderEntry(`Trip/day${i}/`),
    (i) => fileEntry(`docs/report ${i}.pdf`, { size: 200_000, packedSize: 150_000 }),
    (i) => fileEntry(`../../evil${i}.dll`, { size: 10, packedSize: 10 }),
    (i) => fileEntry(`invoice${i}.pdf    .exe`, { size: 10, packedSize: 10 }),
    (i) => fileEntry(`photo${i}\u202egpj.exe`, { size: 10, packedSize: 10 }),
    (i) => fileEntry(`C:\\Windows\\con${i % 10}.txt`, { size: 10, packedSize: 10 }),
    (i) => fileEntry(`${"deep/".repeat(50)}${i}.txt`, { size: 10, packedSize: 10 }),
    (i) => fileEntry(`__MACOSX/Trip/._IMG_${i}.jpg`, { size: 120, packedSize: 80 }),
    (i) => fileEntry(`conf/.env.${i}`, { size: 64, packedSize: 64, encrypted: true, method: "ZipCrypto" }),
  ];
  return Array.from({ length: count }, (_, i) => kinds[i % kinds.length](i));
}

const big = listingOf(syntheticEntries(200_000), { physicalSize: 50_000_000_000 });
const bigInspect = timed(() => inspect(big), 5);
console.log(
  `inspect, 200,000 mixed entries: ${bigInspect.ms.toFixed(1)} ms ` +
    `(level ${bigInspect.result.level}, ${bigInspect.result.findings.length} codes, ` +
    `${bigInspect.result.blocked.length} blocked)`,
);
const bigSummary = timed(() => summarize(big), 5);
console.log(`summarize, 200,000 mixed entries: ${bigSummary.ms.toFixed(1)} ms`);

const spaces = " ".repeat(65_535);
const blank = listingOf(Array.from({ length: 1_000 }, () => fileEntry(spaces)));
const blankInspect = timed(() => inspect(blank), 3);
console.log(`inspect, 1,000 names of 65,535 spaces: ${blankInspect.ms.toFixed(1)} ms`);

const paddedExe = listingOf(Array.from({ length: 1_000 }, (_, i) => fileEntry(`a${i}${spaces}.exe`)));
const paddedInspect = timed(() => inspect(paddedExe), 3);
console.log(`inspect, 1,000 names of 65,535 spaces before ".exe": ${paddedInspect.ms.toFixed(1)} ms`);

// For comparison: the padded-extension test written as a regular expression, on one such name.
const regexStart = performance.now();
paddedNamePattern.test(spaces);
const regexMs = performance.now() - regexStart;
console.log(`for comparison, the padded-extension regex on ONE name of 65,535 spaces: ${regexMs.toFixed(1)} ms`);
