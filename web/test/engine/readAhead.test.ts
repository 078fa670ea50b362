// The worker's kept reads over a synchronous source (a blob read, the window's ranged address): a
// fake file that records what was asked of it, so request sizes and what is answered from bytes
// read earlier can be seen.
import { describe, expect, it } from "vitest";
import { cachedReads, fillSource } from "../../src/engine/source";

const MiB = 1 << 20;

/** A file of `size` bytes (byte i is i mod 251) that answers at most `largest` per request. */
function fakeFile(size: number, largest = 16 * MiB) {
  let bytes = new Uint8Array(size);
  for (let i = 0; i < size; i++) bytes[i] = i % 251;
  const asked: [number, number][] = [];
  return {
    asked,
    cut: (to: number) => (bytes = bytes.slice(0, to)),
    change: () => (bytes = bytes.map((b) => b ^ 0xff)),
    request: (offset: number, length: number) => {
      asked.push([offset, length]);
      return bytes.slice(offset, offset + Math.min(length, largest));
    },
    /** Whether `got` holds the file's bytes from `offset`, as it is now. */
    holds: (got: Uint8Array, offset: number) =>
      Buffer.from(got).equals(Buffer.from(bytes.subarray(offset, offset + got.length))),
  };
}

describe("kept reads of a synchronous source", () => {
  it("asks for twice as much while the engine reads straight on, up to 16 MiB, and the bytes stay right", () => {
    const file = fakeFile(48 * MiB);
    const { fill } = cachedReads(48 * MiB, file.request);
    const block = new Uint8Array(MiB);
    for (let offset = 0; offset < 48 * MiB; offset += MiB) {
      expect(fill(offset, block)).toBe(MiB);
      expect(file.holds(block, offset)).toBe(true);
    }
    expect(file.asked.map(([, length]) => length / MiB)).toEqual([1, 2, 4, 8, 16, 16, 1]);
    // 48 MiB in 7 requests instead of 48, each byte asked for once.
    expect(file.asked.reduce((sum, [, length]) => sum + length, 0)).toBe(48 * MiB);
  });

  it("a walk that seeks from header to header is answered from the blocks read, in a few requests", () => {
    const size = 8 * MiB;
    const file = fakeFile(size);
    const { fill } = cachedReads(size, file.request);
    const header = new Uint8Array(30);
    // The directory at the end first, as a ZIP's walk reads it, then each entry's header.
    expect(fill(size - 22, header.subarray(0, 22))).toBe(22);
    for (let offset = 0; offset + 30 <= size; offset += 1000) {
      expect(fill(offset, header)).toBe(30);
      expect(file.holds(header, offset)).toBe(true);
    }
    expect(file.asked).toEqual([
      [7 * MiB, MiB],
      [0, MiB],
      [MiB, 2 * MiB],
      [3 * MiB, 4 * MiB],
    ]);
  });

  it("a read larger than the blocks asks for all it needs at once; short answers are asked on", () => {
    const file = fakeFile(10 * MiB, 2 * MiB);
    const { fill } = cachedReads(10 * MiB, file.request);
    const wide = new Uint8Array(5 * MiB);
    expect(fill(MiB / 2, wide)).toBe(5 * MiB);
    expect(file.holds(wide, MiB / 2)).toBe(true);
    expect(file.asked).toEqual([
      [0, 6 * MiB],
      [2 * MiB, 4 * MiB],
      [4 * MiB, 2 * MiB],
    ]);
  });

  it("keeps at most what its limit allows, the blocks read last", () => {
    const file = fakeFile(16 * MiB);
    const limits = { blockBytes: MiB, largestRequest: 2 * MiB, keptBytes: 4 * MiB };
    const { fill } = cachedReads(16 * MiB, file.request, limits);
    const block = new Uint8Array(MiB);
    for (let offset = 0; offset < 16 * MiB; offset += MiB) fill(offset, block);
    file.asked.length = 0;
    fill(15 * MiB, block); // kept
    fill(12 * MiB, block); // kept
    fill(0, block); // long gone
    expect(file.asked).toEqual([[0, MiB]]);
  });

  it("a new operation reads the file as it is now, unless it goes on where the last one stopped", () => {
    const file = fakeFile(8 * MiB);
    const reads = cachedReads(8 * MiB, file.request);
    const half = new Uint8Array(MiB / 2);
    reads.fill(0, half);
    reads.fill(MiB, half); // asked: 1..3 MiB, read to 1.5 MiB
    file.change();
    reads.startOperation();
    reads.fill(MiB + MiB / 2, half); // goes on from 1.5 MiB (an entry stream's next batch): kept bytes
    expect(file.asked).toHaveLength(2);
    reads.startOperation();
    reads.fill(MiB, half); // starts elsewhere (kept before, now dropped): asked afresh, the file as it is now
    expect(file.asked).toHaveLength(3);
    expect(file.holds(half, MiB)).toBe(true);
  });

  it("a file cut short gives fewer bytes, and the source says it is shorter than when opened", () => {
    const file = fakeFile(4 * MiB);
    const source = fillSource(4 * MiB, cachedReads(4 * MiB, file.request).fill);
    const block = new Uint8Array(MiB);
    expect(source.read(block, 0)).toBe(MiB);
    file.cut(MiB + 100);
    expect(source.read(block, MiB)).toBe(-1);
    expect(source.failure).toMatch(/shorter than when it was opened/);
  });
});
