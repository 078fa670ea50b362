// The real engine under Node, as the page runs it: each archive in a worker thread of its own
// running the page's engine service (see node-service.ts), reached over comlink. The test or
// bench thread never runs the engine itself, so it stays free while an engine call runs.
import { execFile } from "node:child_process";
import { createHash } from "node:crypto";
import { promisify } from "node:util";
import { existsSync, mkdtempSync, readFileSync } from "node:fs";
import { mkdir, rename, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { basename, dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { Worker } from "node:worker_threads";
import type { Endpoint } from "comlink";
import nodeEndpoint from "comlink/dist/esm/node-adapter.mjs";
import { build } from "esbuild";
import { ArchiveEngine } from "../../src/engine/archiveEngine";
import type { EngineWorker } from "../../src/engine/workerStart";
import type { ArchiveInput } from "../../src/engine/source";
import type { EngineThreadData } from "./node-service";

export { loadNodeEngine } from "./node-service";

/** A file on disk as the window would offer it: a ranged archive, here a file: address. */
export function diskArchive(path: string, size: number, name = path.slice(path.lastIndexOf("/") + 1)): ArchiveInput {
  return { kind: "ranged", url: pathToFileURL(path).href, size, name };
}

const repo = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..");
const run = promisify(execFile);

export async function engineDir(): Promise<string> {
  const { stdout } = await run("bash", [join(repo, "scripts", "build-engine.sh"), "print-wasm-dir"]);
  const dir = stdout.trim();
  if (!existsSync(join(dir, "libarchive.wasm"))) throw new Error("libarchive.wasm is not built: run make build");
  return dir;
}

/** The engine's own worker entry: the page's service reading archives from disk. */
export const engineWorkerEntry = fileURLToPath(new URL("./engine-worker.ts", import.meta.url));

// Bundles are kept under the build folder by content: threads and runs share them, and nothing
// is left behind elsewhere when a test process is stopped.
const bundleDir = join(repo, "build", "engine-threads");
const bundles = new Map<string, Promise<string>>();

/** Worker threads run plain JavaScript: each entry is bundled once per process. */
function bundled(entry: string): Promise<string> {
  let made = bundles.get(entry);
  if (!made) {
    made = (async () => {
      const { outputFiles } = await build({
        entryPoints: [entry],
        bundle: true,
        platform: "node",
        format: "esm",
        write: false,
        logLevel: "error",
      });
      const [script] = outputFiles;
      const file = join(
        bundleDir,
        `${basename(entry, ".ts")}-${createHash("sha256").update(script.contents).digest("hex").slice(0, 16)}.mjs`,
      );
      if (!existsSync(file)) {
        await mkdir(bundleDir, { recursive: true });
        // Whole or not at all: other test processes may be starting threads from it.
        const part = `${file}.${process.pid}.part`;
        await writeFile(part, script.contents);
        await rename(part, file);
      }
      return file;
    })();
    bundles.set(entry, made);
  }
  return made;
}

/** A worker thread that starts once its script is bundled: messages wait for it, in order. */
function laterThread(starting: Promise<Worker>): EngineWorker {
  // A thread that never started is reported once, through onFailure.
  const port = starting.then(nodeEndpoint);
  const withPort = (use: (endpoint: Endpoint) => void) => void port.then(use, () => undefined);
  return {
    endpoint: {
      postMessage: (message, transfer) =>
        void port.then(
          (p) => p.postMessage(message, transfer),
          // Ports sent to a thread that never started would wait forever.
          () => transfer?.forEach((sent) => sent instanceof MessagePort && sent.close()),
        ),
      addEventListener: (type, listener) => withPort((p) => p.addEventListener(type, listener)),
      removeEventListener: (type, listener) => withPort((p) => p.removeEventListener(type, listener)),
    },
    terminate: () =>
      void starting.then(
        (thread) => thread.terminate(),
        () => undefined,
      ),
    onFailure: (listener) =>
      void starting.then(
        (thread) => thread.on("error", (error) => listener(error.message)),
        (error: Error) => listener(error.message),
      ),
  };
}

/**
 * Starts engine workers as Node worker threads running `entry` (by default the engine's own
 * worker); `data` is handed to each beside the engine's folder.
 */
export function threadStarter(entry: string = engineWorkerEntry, data: object = {}): () => EngineWorker {
  const ready = Promise.all([bundled(entry), engineDir()]);
  // A failure here reaches each engine worker's open instead.
  ready.catch(() => undefined);
  return () =>
    laterThread(
      ready.then(
        ([script, dir]) => new Worker(script, { workerData: { ...data, engineDir: dir } satisfies EngineThreadData }),
      ),
    );
}

/** An engine whose workers are worker threads, one per archive, as in the page. */
export function nodeEngine(start: () => EngineWorker = threadStarter()): ArchiveEngine {
  const engine = new ArchiveEngine(start);
  engine.init({ workerUrl: "node" });
  return engine;
}

/**
 * Makes the test archives with real tools; resolves to their folder. The tools run beside this
 * thread, which the test runner keeps talking to meanwhile (a busy machine makes them slow).
 */
export async function makeFixtures(): Promise<string> {
  const dir = mkdtempSync(join(tmpdir(), "veskar-engine-"));
  await run("bash", [join(repo, "web", "test", "fixtures", "make-engine-archives.sh"), dir]);
  return dir;
}

/** How long making the fixtures may take on a loaded machine. */
export const fixtureTimeout = 600_000;

export function fixtureFile(dir: string, name: string): File {
  return new File([readFileSync(join(dir, name))], name);
}
