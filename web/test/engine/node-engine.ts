// Runs the real libarchive.wasm under Node: loaded from the engine build's cache with
// { wasmBinary }, and reached over comlink through a message channel.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { expose } from "comlink";
import type { LibarchiveModule } from "../../src/engine/service";
import { workerServiceClass } from "../../src/engine/service";
import { ArchiveEngine, type EngineWorker } from "../../src/engine/session";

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
  return new ArchiveEngine((): EngineWorker => {
    const { port1, port2 } = new MessageChannel();
    expose(workerServiceClass(loading), port1);
    return {
      endpoint: port2 as unknown as EngineWorker["endpoint"],
      terminate: () => {
        port1.close();
        port2.close();
      },
      onFailure: () => undefined,
    };
  });
}

/** Makes the test archives with real tools; returns their folder. */
export function makeFixtures(): string {
  const dir = mkdtempSync(join(tmpdir(), "veskar-engine-"));
  execFileSync("bash", [join(repo, "web", "test", "fixtures", "make-engine-archives.sh"), dir]);
  return dir;
}

export function fixtureFile(dir: string, name: string): File {
  return new File([readFileSync(join(dir, name))], name);
}

