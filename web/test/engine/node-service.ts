// The engine thread's side under Node: the real libarchive.wasm, loaded from the engine build's
// cache with { wasmBinary }, serving the page's own engine service over the thread's parent port.
import { closeSync, openSync, readFileSync, readSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { parentPort, workerData } from "node:worker_threads";
import { expose } from "comlink";
import nodeEndpoint from "comlink/dist/esm/node-adapter.mjs";
import { workerServiceClass, type LibarchiveModule, type SourceMaker } from "../../src/engine/service";
import { copySource, isRangedArchive, syncSource, type ArchiveInput, type SyncSource } from "../../src/engine/source";

/** What every engine thread is started with, beside what its own entry needs. */
export interface EngineThreadData {
  engineDir: string;
}

const openFiles = new FinalizationRegistry<number>((fd) => closeSync(fd));

/**
 * Node has no synchronous Blob read: a Blob is read whole first (test archives are small), and
 * a file: address is read from disk a slice at a time, as the window's ranged reads do.
 */
export async function nodeSource(input: ArchiveInput): Promise<SyncSource> {
  if (isRangedArchive(input)) {
    const fd = openSync(fileURLToPath(input.url), "r");
    // One buffer for every read (the engine copies each slice at once): fresh memory per read
    // would cost more than the read itself.
    let scratch = new Uint8Array(0);
    const readFile = (offset: number, length: number) => {
      if (scratch.length < length) scratch = new Uint8Array(length);
      const n = readSync(fd, scratch, 0, length, offset);
      return scratch.subarray(0, n);
    };
    const source = input.copy ? copySource(input.copy, readFile) : syncSource(input.size, readFile);
    openFiles.register(source, fd);
    return source;
  }
  const bytes = new Uint8Array(await input.arrayBuffer());
  return syncSource(bytes.length, (offset, length) => bytes.subarray(offset, offset + length));
}

export async function loadNodeEngine(dir: string): Promise<LibarchiveModule> {
  const { default: create } = await import(pathToFileURL(join(dir, "libarchive.mjs")).href);
  return (await create({ wasmBinary: readFileSync(join(dir, "libarchive.wasm")) })) as LibarchiveModule;
}

/** In an engine thread: answers the thread's parent as the page's worker does, over `makeSource`. */
export function serveEngine(makeSource: SourceMaker): void {
  const loading = loadNodeEngine((workerData as EngineThreadData).engineDir);
  loading.catch(() => undefined);
  expose(workerServiceClass(loading, makeSource), nodeEndpoint(parentPort!));
}
