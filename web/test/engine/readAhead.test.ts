// The worker's read-ahead over the window's ranged address: a fake file that records what was
// asked of it, so request sizes and what is answered from bytes read earlier can be seen.
import { describe, expect, it } from "vitest";
import { fillSource, readAhead } from "../../src/engine/source";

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

describe("read-ahead of ranged reads", () => {
  it("asks for more while the engine reads straight on, up to 16 MiB, and the bytes stay right", () => {
    const file = fakeFile(48 * MiB, 16 * MiB);
    const fill = readAhead(48 * MiB, file.request);
    const block = new Uint8Array(MiB);
    for (let offset = 0; offset < 48 * MiB; offset += MiB) {
      expect(fill(offset, block)).toBe(MiB);
      expect(file.holds(block, offset)).toBe(true);
    }
    expect(file.asked.map(([, length]) => length / MiB)).toEqual([1, 2, 8, 16, 16, 5]);
    // 48 MiB in 6 requests instead of 48, each byte asked for once.
    expect(file.asked.reduce((sum, [, length]) => sum + length, 0)).toBe(48 * MiB);
  });

  it("a seek asks for exactly what is wanted, and reads nothing twice it kept", () => {
    const file = fakeFile(64 * MiB);
    const fill = readAhead(64 * MiB, file.request);
    const block = new Uint8Array(MiB);
    for (const offset of [0, MiB, 2 * MiB]) fill(offset, block); // 1, 2 (kept: 2..3 MiB)
    fill(40 * MiB, block); // a seek: the tail, as a ZIP's directory is read
    expect(file.holds(block, 40 * MiB)).toBe(true);
    fill(3 * MiB, block); // back: not straight on, so asked afresh
    expect(file.holds(block, 3 * MiB)).toBe(true);
    expect(file.asked).toEqual([
      [0, MiB],
      [MiB, 2 * MiB],
      [40 * MiB, MiB],
      [3 * MiB, MiB],
    ]);
  });

  it("only a read that continues the last is answered from bytes read earlier", () => {
    const file = fakeFile(8 * MiB);
    const fill = readAhead(8 * MiB, file.request);
    const block = new Uint8Array(MiB);
    fill(0, block);
    fill(MiB, block); // read ahead: 1..3 MiB
    file.change();
    // A new operation starts over (here at 2 MiB, inside what was read ahead): the file as it is now.
    fill(2 * MiB + 1, block);
    expect(file.holds(block, 2 * MiB + 1)).toBe(true);
    fill(0, block);
    expect(file.holds(block, 0)).toBe(true);
  });

  it("a file cut short gives fewer bytes, and the source says it is shorter than when opened", () => {
    const file = fakeFile(4 * MiB);
    const source = fillSource(4 * MiB, readAhead(4 * MiB, file.request));
    const block = new Uint8Array(MiB);
    expect(source.read(block, 0)).toBe(MiB);
    file.cut(MiB + 100);
    expect(source.read(block, MiB)).toBe(-1);
    expect(source.failure).toMatch(/shorter than when it was opened/);
  });
});
