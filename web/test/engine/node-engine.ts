// Runs the real libarchive.wasm under Node: loaded from the engine build's cache with
// { wasmBinary }, and reached over comlink through a message channel.
import { execFile, execFileSync } from "node:child_process";
import { promisify } from "node:util";
import { closeSync, existsSync, mkdtempSync, openSync, readFileSync, readSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { expose } from "comlink";
import type { LibarchiveModule } from "../../src/engine/service";
import { workerServiceClass } from "../../src/engine/service";
import { ArchiveEngine, type EngineWorker } from "../../src/engine/session";
import {
  copySource,
  fillSource,
  isRangedArchive,
  syncSource,
  type ArchiveInput,
  type SyncSource,
} from "../../src/engine/source";

/** A file on disk as the window would offer it: a ranged archive, here a file: address. */
export function diskArchive(path: string, size: number, name = path.slice(path.lastIndexOf("/") + 1)): ArchiveInput {
  return { kind: "ranged", url: pathToFileURL(path).href, size, name };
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

const repo = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..");

export function engineDir(): string {
  const dir = execFileSync("bash", [join(repo, "scripts", "build-engine.sh"), "print-wasm-dir"], {
    encoding: "utf8",
  }).trim();
  if (!existsSync(join(dir, "libarchive.wasm"))) throw new Error("libarchive.wasm is not built: run make build");
  return dir;
}

export async function loadNodeEngine(dir: string = engineDir()): Promise<LibarchiveModule> {
  const { default: create } = await import(pathToFileURL(join(dir, "libarchive.mjs")).href);
  return (await create({ wasmBinary: readFileSync(join(dir, "libarchive.wasm")) })) as LibarchiveModule;
}

/** An engine whose "workers" are comlink endpoints in this thread, sharing one module. */
export function nodeEngine(loading: Promise<LibarchiveModule> = loadNodeEngine()): ArchiveEngine {
  return new ArchiveEngine(nodeWorkerStarter(loading));
}

/** Starts a "worker": a comlink endpoint in this thread over the shared module. */
export function nodeWorkerStarter(loading: Promise<LibarchiveModule> = loadNodeEngine()): () => EngineWorker {
  return (): EngineWorker => {
    const { port1, port2 } = new MessageChannel();
    expose(workerServiceClass(loading, nodeSource), port1);
    return {
      endpoint: port2 as unknown as EngineWorker["endpoint"],
      terminate: () => {
        port1.close();
        port2.close();
      },
      onFailure: () => undefined,
    };
  };
}

/**
 * Makes the test archives with real tools; resolves to their folder. The tools run beside this
 * thread, which the test runner keeps talking to meanwhile (a busy machine makes them slow).
 */
export async function makeFixtures(): Promise<string> {
  const dir = mkdtempSync(join(tmpdir(), "veskar-engine-"));
  await promisify(execFile)("bash", [join(repo, "web", "test", "fixtures", "make-engine-archives.sh"), dir]);
  return dir;
}

/** How long making the fixtures may take on a loaded machine. */
export const fixtureTimeout = 600_000;

export function fixtureFile(dir: string, name: string): File {
  return new File([readFileSync(join(dir, name))], name);
}
