// Sources that fail part way, for the engine's tests. The test's thread sets the faults, by
// archive name, in memory it shares with the engine threads, whose sources obey them at each read.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { syncSource, type ArchiveInput, type RangedArchive, type SyncSource } from "../../src/engine/source";

/** How the source misbehaves once `after` bytes have been read. */
export interface Fault {
  after: number;
  kind: "none" | "throws" | "short";
}

const kinds: readonly Fault["kind"][] = ["none", "throws", "short"];

/** The faults of the archives named, two cells each (kind, after); `memory` goes to the threads. */
export function faultTable(names: readonly string[], memory = new SharedArrayBuffer(names.length * 8)) {
  const cells = new Int32Array(memory);
  const cell = (name: string) => {
    const at = names.indexOf(name);
    if (at < 0) throw new Error(`no fault cell for ${name}`);
    return 2 * at;
  };
  return {
    names,
    memory,
    set(name: string, { after, kind }: Fault): void {
      Atomics.store(cells, cell(name) + 1, after);
      Atomics.store(cells, cell(name), kinds.indexOf(kind));
    },
    delete(name: string): void {
      Atomics.store(cells, cell(name), 0);
    },
    get(name: string): Fault {
      const kind = kinds[Atomics.load(cells, cell(name))];
      return { kind, after: kind === "none" ? Infinity : Atomics.load(cells, cell(name) + 1) };
    },
  };
}

export type FaultTable = ReturnType<typeof faultTable>;

/** A file on disk, read from memory, whose reads obey the fault set for its name. */
export function faultySource(faults: FaultTable, input: ArchiveInput): SyncSource {
  const { name, url } = input as RangedArchive;
  const bytes = new Uint8Array(readFileSync(fileURLToPath(url)));
  return syncSource(bytes.length, (offset, length) => {
    const { after, kind } = faults.get(name);
    if (offset + length > after) {
      if (kind === "throws") throw new Error("disk went away");
      if (kind === "short") return bytes.subarray(offset, Math.max(offset, after));
    }
    return bytes.subarray(offset, offset + length);
  });
}
