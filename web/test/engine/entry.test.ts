import { describe, expect, it } from "vitest";
import { EngineEntryType, unpackEntries } from "../../src/engine/entry";

// Packs entries as the engine does: u32 count, 16-byte records, NUL-ended names.
function pack(entries: [size: number, type: number, name: number[]][]): Uint8Array {
  const names = entries.flatMap(([, , name]) => [...name, 0]);
  const out = new Uint8Array(4 + entries.length * 16 + names.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, entries.length, true);
  entries.forEach(([size, type], i) => {
    view.setFloat64(4 + i * 16, size, true);
    view.setUint32(4 + i * 16 + 8, type, true);
  });
  out.set(names, 4 + entries.length * 16);
  return out;
}
const bytes = (s: string) => [...new TextEncoder().encode(s)];

describe("unpackEntries", () => {
  it("decodes each name alone: a broken sequence never swallows the next name", () => {
    const entries = unpackEntries(
      pack([
        [5, EngineEntryType.FILE, [0xb0, 0xa1, ...bytes(".exe")]],
        [1, EngineEntryType.FILE, [...bytes("a"), 0xe2, 0x82]],
        [2, EngineEntryType.FILE, bytes("b.txt")],
        [0, EngineEntryType.DIR, bytes("dir/")],
        [3_221_225_472, 0o170000, bytes("odd")],
      ]),
    );
    expect(entries).toEqual([
      { size: 5, path: "\uFFFD\uFFFD.exe", type: EngineEntryType.FILE, fileName: "\uFFFD\uFFFD.exe" },
      { size: 1, path: "a\uFFFD", type: EngineEntryType.FILE, fileName: "a\uFFFD" },
      { size: 2, path: "b.txt", type: EngineEntryType.FILE, fileName: "b.txt" },
      { size: 0, path: "dir/", type: EngineEntryType.DIR },
      { size: 3_221_225_472, path: "odd" },
    ]);
  });

  it("gives nothing for an empty listing", () => {
    expect(unpackEntries(pack([]))).toEqual([]);
  });
});
