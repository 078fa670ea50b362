// Time and size of `writeZip` (DEFLATE level 6) over typical compress lists, and of the share
// link codec. Prints figures only.
import { performance } from "node:perf_hooks";
import { writeZip } from "../src/compress/zip";
import { makeFindings } from "../src/core/findings";
import { buildReport, decodeReport, encodeReport } from "../src/share/report";

function best<T>(run: () => T, rounds: number): { ms: number; result: T } {
  let result = run();
  let ms = Infinity;
  for (let i = 0; i < rounds; i++) {
    const start = performance.now();
    result = run();
    ms = Math.min(ms, performance.now() - start);
  }
  return { ms, result };
}

const mb = (bytes: number) => (bytes / 1_048_576).toFixed(1);

function textFile(i: number, size: number): Uint8Array {
  const line = `line ${i}: the quick brown fox jumps over the lazy dog, 0123456789\n`;
  return new TextEncoder().encode(line.repeat(Math.ceil(size / line.length)).slice(0, size));
}

function noiseFile(seed: number, size: number): Uint8Array {
  const out = new Uint8Array(size);
  let x = seed | 1;
  for (let i = 0; i < size; i++) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    out[i] = x & 0xff;
  }
  return out;
}

const lists: [string, Map<string, Uint8Array>][] = [
  [
    "1,000 small text files (4 KB each)",
    new Map(Array.from({ length: 1000 }, (_, i) => [`docs/note-${i}.txt`, textFile(i, 4096)])),
  ],
  [
    "20 text files of 1 MB",
    new Map(Array.from({ length: 20 }, (_, i) => [`logs/day-${i}.log`, textFile(i, 1_048_576)])),
  ],
  [
    "10 photos of 2 MB (incompressible)",
    new Map(Array.from({ length: 10 }, (_, i) => [`photos/IMG_${i}.jpg`, noiseFile(i + 1, 2_097_152)])),
  ],
];
for (const [label, files] of lists) {
  const input = [...files.values()].reduce((sum, data) => sum + data.length, 0);
  const { ms, result } = best(() => writeZip(files), 3);
  console.log(
    `writeZip ${label}: ${mb(input)} MB in ${ms.toFixed(0)} ms → ${mb(result.length)} MB (${(input / 1_048_576 / (ms / 1000)).toFixed(0)} MB/s)`,
  );
}

const findings = makeFindings([
  { code: "PATH_TRAVERSAL", count: 3 },
  { code: "EXECUTABLE", count: 12 },
  { code: "DECOY_EXTENSION", count: 1 },
]);
const report = buildReport(
  "Jeju-Trip-2026.zip",
  "zip",
  {
    files: 1234,
    totalSize: 987_654_321,
    byCategory: new Map([
      ["image", { count: 1000 }],
      ["document", { count: 200 }],
      ["executable", { count: 34 }],
    ]),
  },
  { level: "danger", findings, blocked: ["a", "b", "c"] },
  "euc-kr",
);
const link = encodeReport(report);
const encode = best(() => {
  for (let i = 0; i < 10_000; i++) encodeReport(report);
}, 3);
const decode = best(() => {
  for (let i = 0; i < 10_000; i++) decodeReport(link);
}, 3);
console.log(
  `share link: ${link.length} characters; encode ${(encode.ms / 10).toFixed(1)} µs, decode + validate ${(decode.ms / 10).toFixed(1)} µs each`,
);
