// Random listings made of hostile name pieces: inspection and summary never fail and
// keep their promises on every one of them.
import { describe, expect, it } from "vitest";
import { severityRank } from "../../src/core/findings";
import { inspect } from "../../src/core/inspect";
import { pathSegments, type ListingEntry } from "../../src/core/listing";
import { summarize } from "../../src/core/summary";
import { fileEntry, listingOf } from "../listingFixtures";

// Small seeded generator, so a failure can be replayed.
function random(seed: number): () => number {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const pieces = [
  "/",
  "/",
  "\\",
  "..",
  ".",
  ":",
  " ",
  "    ",
  "\u00a0",
  "\u0001",
  "\n",
  "\u202e",
  "C:",
  "con",
  "LPT1",
  ".exe",
  ".pdf",
  ".zip",
  ".docm",
  ".iso",
  "\u1112\u1161\u11ab",
  "\ud55c",
  "__MACOSX",
  "._",
  "\ud800",
  "\u{1f600}",
  "a",
  "Z",
  "\u212a",
  ".env",
  "vbaProject.bin",
  "embeddings/oleObject1.bin",
  "Thumbs.db",
  "__proto__",
  "x".repeat(120),
];
const sizes = [0, 1, 1023, 104_857_601, 2 ** 31, 2 ** 40, Number.MAX_SAFE_INTEGER];

function randomEntry(next: () => number): ListingEntry {
  const pick = <T>(list: readonly T[]) => list[Math.floor(next() * list.length)];
  let raw = "";
  const length = Math.floor(next() * 8);
  for (let i = 0; i < length; i++) raw += pick(pieces);
  return fileEntry(raw, {
    isDir: next() < 0.2,
    size: pick(sizes),
    packedSize: next() < 0.3 ? null : pick(sizes),
    encrypted: next() < 0.2,
    method: pick([null, "8", "ZipCrypto", "AES"]),
    isSymlink: next() < 0.05,
  });
}

describe("hostile listings", () => {
  it.each([1, 2, 3, 4, 5, 6, 7, 8])("seed %d: 300 listings", (seed) => {
    const next = random(seed);
    for (let round = 0; round < 300; round++) {
      const entries = Array.from({ length: Math.floor(next() * 30) }, () => randomEntry(next));
      const listing = listingOf(entries, { physicalSize: next() < 0.5 ? null : Math.floor(next() * 1e9) });
      const result = inspect(listing);
      const raws = new Set(entries.map((e) => e.rawPath));

      const ranks = result.findings.map((f) => severityRank(f.severity));
      expect(ranks).toEqual([...ranks].sort((a, b) => b - a));
      expect(new Set(result.findings.map((f) => f.code)).size).toBe(result.findings.length);
      for (const f of result.findings) expect(f.samples.length).toBeLessThanOrEqual(Math.min(20, f.count));
      expect(result.level).toBe(["safe", "caution", "danger"][Math.max(0, ...ranks)]);
      expect(new Set(result.blocked).size).toBe(result.blocked.length);
      for (const path of result.blocked) expect(raws.has(path)).toBe(true);

      // What must never slip through, judged here without the rule table.
      for (const e of entries) {
        const escapes = pathSegments(e.rawPath).includes("..") || /^[\\/]/.test(e.rawPath) || e.isSymlink;
        if (escapes || /[\u0000-\u001f]/.test(e.rawPath)) expect(result.blocked).toContain(e.rawPath);
      }

      const summary = summarize(listing);
      const files = entries.filter((e) => !e.isDir).length;
      expect(summary.files).toBe(files);
      expect([...summary.byCategory.values()].reduce((n, s) => n + s.count, 0)).toBe(files);
    }
  });
});
