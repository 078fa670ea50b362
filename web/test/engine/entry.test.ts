import { describe, expect, it } from "vitest";
import { EngineEntryType, unpackEntries } from "../../src/engine/entry";

// Packs entries as the engine does: u32 count, 16-byte records, NUL-ended names, then
// NUL-ended link targets.
type Packed = [size: number, type: number, name: number[], link?: [kind: number, target: number[]]];
function pack(entries: Packed[]): Uint8Array {
  const texts = [
    ...entries.flatMap(([, , name]) => [...name, 0]),
    ...entries.flatMap(([, , , link]) => [...(link?.[1] ?? []), 0]),
  ];
  const out = new Uint8Array(4 + entries.length * 16 + texts.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, entries.length, true);
  entries.forEach(([size, type, , link], i) => {
    view.setFloat64(4 + i * 16, size, true);
    view.setUint32(4 + i * 16 + 8, type, true);
    view.setUint32(4 + i * 16 + 12, link?.[0] ?? 0, true);
  });
  out.set(texts, 4 + entries.length * 16);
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
      {
        size: 5,
        path: "\uFFFD\uFFFD.exe",
        type: EngineEntryType.FILE,
        fileName: "\uFFFD\uFFFD.exe",
        index: 0,
        encrypted: false,
      },
      { size: 1, path: "a\uFFFD", type: EngineEntryType.FILE, fileName: "a\uFFFD", index: 1, encrypted: false },
      { size: 2, path: "b.txt", type: EngineEntryType.FILE, fileName: "b.txt", index: 2, encrypted: false },
      { size: 0, path: "dir/", type: EngineEntryType.DIR, index: 3, encrypted: false },
      { size: 3_221_225_472, path: "odd", index: 4, encrypted: false },
    ]);
  });

  it("reads each link's kind and target after all the names", () => {
    const entries = unpackEntries(
      pack([
        [0, EngineEntryType.SYMBOLIC_LINK, bytes("evil"), [2, bytes("/tmp/outside")]],
        [0, EngineEntryType.FILE, bytes("plain.txt")],
        [0, EngineEntryType.FILE, bytes("shadow"), [1, [...bytes("/etc/sh"), 0xff]]],
      ]),
    );
    expect(entries.map((e) => [e.path, e.link, e.linkTarget])).toEqual([
      ["evil", "symbolic", "/tmp/outside"],
      ["plain.txt", undefined, undefined],
      ["shadow", "hard", "/etc/sh\uFFFD"],
    ]);
  });

  it("reads the encrypted mark beside the link kind", () => {
    const entries = unpackEntries(
      pack([
        [3, EngineEntryType.FILE, bytes("locked.txt"), [0x100, []]],
        [0, EngineEntryType.SYMBOLIC_LINK, bytes("link"), [0x102, bytes("locked.txt")]],
        [3, EngineEntryType.FILE, bytes("open.txt")],
      ]),
    );
    expect(entries.map((e) => [e.path, e.encrypted, e.link])).toEqual([
      ["locked.txt", true, undefined],
      ["link", true, "symbolic"],
      ["open.txt", false, undefined],
    ]);
  });

  it("gives nothing for an empty listing", () => {
    expect(unpackEntries(pack([]))).toEqual([]);
  });
});
