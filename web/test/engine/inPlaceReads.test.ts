// Bytes the page reads in place ahead of the worker's walk (the desktop window): what is read
// when, and what the worker's source answers from them.
import { describe, expect, it } from "vitest";
import { readAhead } from "../../src/engine/readAhead";
import { cachedReads, offeredBytes } from "../../src/engine/source";

const MiB = 1 << 20;
const limits = { chunkBytes: 8 * MiB, leadBytes: 24 * MiB };

/** A file of `size` bytes (byte i is i mod 251) whose in-place reads are recorded. */
function placeFile(size: number) {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i++) bytes[i] = i % 251;
  const asked: [number, number][] = [];
  return {
    bytes,
    asked,
    read: (offset: number, length: number) => {
      asked.push([offset, length]);
      return bytes.slice(offset, offset + length);
    },
  };
}

describe("reading ahead of the walk", () => {
  it.each([
    // [what the walk did, where its reads got to before each ask, the stretches read ahead]
    [
      "starts at the file's start and runs ahead no further than the lead",
      [0, 0, 0, 0],
      [
        [0, 8],
        [8, 8],
        [16, 8],
      ],
    ],
    [
      "goes on as the walk reads on",
      [0, 0, 0, 4, 12],
      [
        [0, 8],
        [8, 8],
        [16, 8],
        [24, 4],
        [28, 8],
      ],
    ],
    [
      "starts again from the megabyte the walk jumped to",
      [0, 30.5],
      [
        [0, 8],
        [30, 8],
      ],
    ],
    [
      "starts again where the walk went far back to",
      [0, 0, 0, 12, 20, 28, 36, 1.25],
      [
        [0, 8],
        [8, 8],
        [16, 8],
        [24, 8],
        [32, 8],
        [40, 8],
        [48, 2],
        [1, 8],
      ],
    ],
    [
      "stops at the file's end",
      [0, 40, 46],
      [
        [0, 8],
        [40, 8],
        [48, 2],
      ],
    ],
  ] as const)("%s", (_, ends, expected) => {
    const file = placeFile(50 * MiB);
    const ahead = readAhead(file.bytes.length, file.read, limits);
    const handed = ends.map((end) => ahead.next(end * MiB));
    expect(file.asked).toEqual(expected.map(([at, length]) => [at * MiB, length * MiB]));
    for (const h of handed.filter((h) => h !== null))
      expect(Buffer.from(h.bytes).equals(Buffer.from(file.bytes.subarray(h.offset, h.offset + h.bytes.length)))).toBe(
        true,
      );
  });

  it.each<[string, (offset: number, length: number) => Uint8Array | null]>([
    ["answers nothing (the shell did not hand the file over)", () => null],
    [
      "throws (the file changed since it was opened)",
      (): Uint8Array => {
        throw new Error("the file changed after it was opened");
      },
    ],
  ])("reads no more once the in-place read %s", (_, read) => {
    let calls = 0;
    const ahead = readAhead(64 * MiB, (offset, length) => (calls++, read(offset, length)), limits);
    expect(ahead.next(0)).toBeNull();
    expect(ahead.next(8 * MiB)).toBeNull();
    expect(calls).toBe(1);
  });
});

describe("the worker's source over offered bytes", () => {
  it("answers straight reads and a look back from what was offered, and requests only the rest", () => {
    const file = placeFile(40 * MiB);
    const offered = offeredBytes(32 * MiB);
    const requested: [number, number][] = [];
    const reads = cachedReads(file.bytes.length, (offset, length) => {
      const got = offered.take(offset, length);
      if (got) return got;
      requested.push([offset, length]);
      return file.bytes.slice(offset, offset + Math.min(length, 16 * MiB));
    });
    // In whole blocks, as the page reads them.
    for (const [at, length] of [
      [0, 8 * MiB],
      [8 * MiB, 8 * MiB],
      [16 * MiB, 8 * MiB],
    ])
      offered.offer(at, file.bytes.slice(at, at + length));
    const check = (offset: number, length: number) => {
      const into = new Uint8Array(length);
      expect(reads.fill(offset, into)).toBe(length);
      expect(Buffer.from(into).equals(Buffer.from(file.bytes.subarray(offset, offset + length)))).toBe(true);
    };
    check(0, 3 * MiB);
    check(3 * MiB, 20 * MiB);
    check(1000, 4000);
    expect(requested).toEqual([]);
    // Past what was offered: asked for.
    check(30 * MiB, 2 * MiB);
    expect(requested.length).toBeGreaterThan(0);
    expect(requested.every(([at]) => at >= 24 * MiB)).toBe(true);
  });

  it("lets the oldest offered bytes go past its limit", () => {
    const offered = offeredBytes(16 * MiB);
    for (let i = 0; i < 4; i++) offered.offer(i * 8 * MiB, new Uint8Array(8 * MiB).fill(i + 1));
    expect(offered.take(0, 10)).toBeNull();
    expect(offered.take(8 * MiB, 10)).toBeNull();
    expect(offered.take(16 * MiB + 5, 10)).toEqual(new Uint8Array(10).fill(3));
    expect(offered.take(32 * MiB - 4, 10)).toEqual(new Uint8Array(4).fill(4));
  });
});
