// Properties of the page's own ZIP parsers over generated archives and mutated bytes: they never
// fail but with their own errors, and a rewritten copy reads back as the same entries.
import { describe, expect, it } from "vitest";
import fc from "fast-check";
import {
  bytesRangeReader,
  findOverlaps,
  readCentralDirectory,
  toListingEntries,
  type CentralDirectory,
} from "../../src/core/centralDirectory";
import { decodeNames } from "../../src/core/nameEncoding";
import { checkOutsideData, findOutsideData, outsideDataFindings } from "../../src/core/outsideData";
import {
  INCOMPLETE_DIRECTORY_ERROR,
  ZIP64_OUTPUT_ERROR,
  ZIP64_SOURCE_ERROR,
  badLocalHeaderError,
  nameTooLongError,
  rewriteWithUtf8Names,
  type RewriteResult,
} from "../../src/core/rewriter";
import { buildZip, concat, extraField, unicodePathField, type BuildEntry } from "../helpers/zipBuilder";

/** Runs per property: enough to reach odd layouts, few enough for the unit lane. */
const runs = { numRuns: 150 };

const extraFieldArb = fc.oneof(
  fc.uint8Array({ maxLength: 24 }).map((data) => extraField(0x5455, data)),
  fc.string({ maxLength: 12 }).map((path) => unicodePathField(path)),
  fc.uint8Array({ maxLength: 12 }).map((data) => extraField(0x7875, data)),
);

const entryArb: fc.Arbitrary<BuildEntry> = fc.record(
  {
    // Names as UTF-8 text or as legacy bytes; never empty, which no writer makes.
    name: fc.oneof(
      fc.string({ minLength: 1, maxLength: 16, unit: "grapheme" }),
      fc.uint8Array({ minLength: 1, maxLength: 16 }),
    ),
    data: fc.uint8Array({ maxLength: 300 }),
    descriptor: fc.constantFrom(undefined, "signed", "unsigned"),
    localExtra: fc.array(extraFieldArb, { maxLength: 2 }).map((fields) => concat(...fields)),
    centralExtra: fc.array(extraFieldArb, { maxLength: 2 }).map((fields) => concat(...fields)),
    comment: fc.string({ maxLength: 8 }),
    externalAttr: fc.constantFrom(0, 0o100644 * 0x10000, 0o120777 * 0x10000),
  },
  { requiredKeys: ["name", "data"] },
);

const archiveArb = fc.record({
  entries: fc.array(entryArb, { maxLength: 8 }),
  comment: fc.string({ maxLength: 20 }),
  // Bytes in front whose offsets the directory ignores (a shift); the first byte keeps them from
  // reading as a program stub.
  prefix: fc.option(
    fc.uint8Array({ maxLength: 40 }).map((b) => concat(Uint8Array.of(0), b)),
    { nil: undefined },
  ),
});

type Mutation =
  | { kind: "set"; at: number; value: number }
  | { kind: "cut"; at: number }
  | { kind: "insert"; at: number; bytes: Uint8Array }
  | { kind: "remove"; at: number; length: number };

const mutationArb: fc.Arbitrary<Mutation> = fc.oneof(
  fc.record({ kind: fc.constant("set" as const), at: fc.nat(), value: fc.integer({ min: 0, max: 255 }) }),
  fc.record({ kind: fc.constant("cut" as const), at: fc.nat() }),
  fc.record({
    kind: fc.constant("insert" as const),
    at: fc.nat(),
    bytes: fc.uint8Array({ minLength: 1, maxLength: 40 }),
  }),
  fc.record({ kind: fc.constant("remove" as const), at: fc.nat(), length: fc.integer({ min: 1, max: 40 }) }),
);

function mutate(bytes: Uint8Array, mutations: readonly Mutation[]): Uint8Array {
  let out = bytes;
  for (const m of mutations) {
    const at = out.length ? m.at % (out.length + 1) : 0;
    if (m.kind === "set" && at < out.length) {
      out = out.slice();
      out[at] = m.value;
    } else if (m.kind === "cut") out = out.slice(0, at);
    else if (m.kind === "insert") out = concat(out.subarray(0, at), m.bytes, out.subarray(at));
    else if (m.kind === "remove") out = concat(out.subarray(0, at), out.subarray(at + m.length));
  }
  return out;
}

/** The errors the rewriter may end with: its own texts, nothing else. */
function isRewriterError(error: unknown): boolean {
  if (!(error instanceof Error)) return false;
  const { message } = error;
  return (
    [ZIP64_SOURCE_ERROR, ZIP64_OUTPUT_ERROR, INCOMPLETE_DIRECTORY_ERROR].includes(message) ||
    /^Damaged archive: bad local header for entry \d+\.$/.test(message) ||
    /^Name of entry \d+ is longer than 65,535 bytes in UTF-8\.$/.test(message)
  );
}
// Kept in step with the texts above: the patterns stand for these builders.
expect(badLocalHeaderError(3)).toMatch(/^Damaged archive: bad local header for entry \d+\.$/);
expect(nameTooLongError(3)).toMatch(/^Name of entry \d+ is longer than 65,535 bytes in UTF-8\.$/);

function joinParts(source: Uint8Array, result: RewriteResult): Uint8Array {
  return concat(
    ...result.parts.map((part) =>
      part instanceof Uint8Array ? part : source.subarray(part.offset, part.offset + part.length),
    ),
  );
}

/** Every view the page takes over a directory, run for their failures alone. */
async function everyView(bytes: Uint8Array, cd: CentralDirectory | null): Promise<void> {
  const read = bytesRangeReader(bytes);
  await checkOutsideData(read, bytes.length, null);
  if (!cd) return;
  const { names } = decodeNames(cd);
  toListingEntries(cd, names);
  findOverlaps(cd, names);
  outsideDataFindings(await findOutsideData(read, bytes.length, cd), bytes.length);
  try {
    await rewriteWithUtf8Names(read, cd, names);
  } catch (error) {
    if (!isRewriterError(error)) throw error;
  }
}

describe("ZIP parsers on generated and damaged archives", () => {
  it("a built archive reads back whole, with nothing outside its entries but the bytes put in front", async () => {
    await fc.assert(
      fc.asyncProperty(archiveArb, async ({ entries, comment, prefix }) => {
        const { bytes } = buildZip(entries, { comment, prefix });
        const cd = (await readCentralDirectory(bytesRangeReader(bytes), bytes.length))!;
        expect(cd.complete).toBe(true);
        expect(cd.entries.map((e) => e.nameBytes)).toEqual(
          entries.map((e) => (typeof e.name === "string" ? new TextEncoder().encode(e.name) : e.name)),
        );
        const outside = await findOutsideData(bytesRangeReader(bytes), bytes.length, cd);
        expect(outside.regions).toEqual(prefix ? [{ start: 0, end: prefix.length, place: "before" }] : []);
      }),
      runs,
    );
  });

  it("the rewritten copy holds the same entries under UTF-8 names, the same data, and nothing else", async () => {
    await fc.assert(
      fc.asyncProperty(archiveArb, async ({ entries, comment, prefix }) => {
        const { bytes, dataOffsets } = buildZip(entries, { comment, prefix });
        const cd = (await readCentralDirectory(bytesRangeReader(bytes), bytes.length))!;
        const { names } = decodeNames(cd);
        const out = joinParts(bytes, await rewriteWithUtf8Names(bytesRangeReader(bytes), cd, names));

        const copy = (await readCentralDirectory(bytesRangeReader(out), out.length))!;
        expect(copy.complete).toBe(true);
        expect(decodeNames(copy).names).toEqual(names);
        copy.entries.forEach((entry, i) => {
          const source = cd.entries[i]!;
          expect(entry.utf8).toBe(true);
          expect([entry.crc, entry.size, entry.compSize, entry.method]).toEqual([
            source.crc,
            source.size,
            source.compSize,
            source.method,
          ]);
          expect(entry.unicodePath).toBeNull();
          const nameLength = out[entry.localOffset + 26]! | (out[entry.localOffset + 27]! << 8);
          const extraLength = out[entry.localOffset + 28]! | (out[entry.localOffset + 29]! << 8);
          const data = entry.localOffset + 30 + nameLength + extraLength;
          expect(out.subarray(data, data + entry.compSize)).toEqual(
            bytes.subarray(dataOffsets[i]!, dataOffsets[i]! + source.compSize),
          );
        });
        // Stub, gaps and the old directory are left behind: the copy has no bytes outside.
        expect((await findOutsideData(bytesRangeReader(out), out.length, copy)).regions).toEqual([]);
      }),
      runs,
    );
  });

  it("damaged bytes make no parser fail but with its own errors", async () => {
    await fc.assert(
      fc.asyncProperty(
        archiveArb,
        fc.array(mutationArb, { minLength: 1, maxLength: 4 }),
        async (archive, mutations) => {
          const { bytes } = buildZip(archive.entries, { comment: archive.comment, prefix: archive.prefix });
          const damaged = mutate(bytes, mutations);
          const cd = await readCentralDirectory(bytesRangeReader(damaged), damaged.length);
          await everyView(damaged, cd);
        },
      ),
      { numRuns: 200 },
    );
  });

  it("arbitrary bytes behind an end-record signature make no parser fail", async () => {
    await fc.assert(
      fc.asyncProperty(fc.uint8Array({ maxLength: 400 }), fc.uint8Array({ maxLength: 30 }), async (body, tail) => {
        const bytes = concat(body, Uint8Array.of(0x50, 0x4b, 0x05, 0x06), tail);
        await everyView(bytes, await readCentralDirectory(bytesRangeReader(bytes), bytes.length));
      }),
      runs,
    );
  });
});
