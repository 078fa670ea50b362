// The engine thread's side under Node: the real libarchive.wasm, loaded from the engine build's
// cache with { wasmBinary }, serving the page's own engine service over the thread's parent port.
import { closeSync, openSync, readFileSync, readSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { parentPort, workerData } from "node:worker_threads";
import { expose } from "comlink";
import nodeEndpoint from "comlink/dist/esm/node-adapter.mjs";
import { createEngine, workerServiceClass, type LoadedEngine, type SourceMaker } from "../../src/engine/service";
import {
  copySource,
  fillSource,
  isRangedArchive,
  syncSource,
  type ArchiveInput,
  type SyncSource,
} from "../../src/engine/source";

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
    // Straight into the engine's memory, as the engine asks.
    const fillFile = (offset: number, into: Uint8Array) => {
      let got = 0;
      for (let n = 1; got < into.length && n > 0; got += n)
        n = readSync(fd, into, got, into.length - got, offset + got);
      return got;
    };
    const source = input.copy ? copySource(input.copy, fillFile) : fillSource(input.size, fillFile);
    openFiles.register(source, fd);
    return source;
  }
  const bytes = new Uint8Array(await input.arrayBuffer());
  return syncSource(bytes.length, (offset, length) => bytes.subarray(offset, offset + length));
}

/** The engine from the engine build's cache, or from a module another thread compiled. */
export async function loadNodeEngine(dir: string, compiled?: WebAssembly.Module): Promise<LoadedEngine> {
  const { default: create } = await import(pathToFileURL(join(dir, "libarchive.mjs")).href);
  return createEngine(create, compiled, (imports) =>
    WebAssembly.instantiate(readFileSync(join(dir, "libarchive.wasm")), imports),
  );
}

/** In an engine thread: answers the thread's parent as the page's worker does, over `makeSource`. */
export function serveEngine(makeSource: SourceMaker): void {
  const dir = (workerData as EngineThreadData).engineDir;
  expose(
    workerServiceClass((compiled) => loadNodeEngine(dir, compiled), makeSource),
    nodeEndpoint(parentPort!),
  );
}
