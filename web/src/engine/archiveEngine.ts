// The page's engine: each open gets a session of its own, in a worker of its own.
import type { ReadProgress } from "./wire";
import type { ArchiveInput } from "./source";
import { compileEngine } from "./compile";
import { ArchiveSession } from "./session";
import { startModuleWorker, startService, type StartedWorker, type StartWorker } from "./workerStart";

export interface EngineOptions {
  /** Absolute address of the engine worker script. */
  workerUrl?: string;
  /**
   * Absolute address of libarchive.wasm: when given, the page compiles it once and every worker
   * starts from that module.
   */
  engineUrl?: string;
}

export class ArchiveEngine {
  private options: EngineOptions = {};
  /** A worker started ahead of the next open (see `prestart`); it belongs to no archive yet. */
  private spare: StartedWorker | null = null;
  private keepSpare = false;
  /** The engine compiled on the page: null until asked for, undefined where it could not be. */
  private compiled: Promise<WebAssembly.Module | undefined> | null = null;

  constructor(private readonly startWorker: StartWorker = startModuleWorker) {}

  init(options: EngineOptions = {}): EngineOptions {
    this.options = { ...options };
    this.compiled = null;
    return this.options;
  }

  /**
   * Keeps one engine worker started and loaded ahead of the next open, and a new one after each
   * open: starting a worker and compiling the engine is most of what opening a large archive
   * with few entries costs. Each worker still serves one archive only.
   */
  prestart(): Promise<void> {
    this.keepSpare = true;
    this.spare ??= startService(this.startWorker, this.workerUrl(), this.engineModule());
    // Settles once that worker's engine has loaded (or failed to: the open then tells).
    return this.spare.service.then(
      () => undefined,
      () => undefined,
    );
  }

  /** Opens an archive from a File or the window's ranged address; `progress` hears long reads. */
  async open(file: ArchiveInput, progress?: ReadProgress): Promise<ArchiveSession> {
    const url = this.workerUrl();
    let started = this.spare?.url === url ? this.spare : null;
    if (this.spare && !started) this.spare.worker.terminate();
    this.spare = null;
    started ??= startService(this.startWorker, url, this.engineModule());
    const session = new ArchiveSession(file, started, this.helperStarter(url));
    try {
      await session.start(progress);
    } catch (error) {
      void session.close();
      throw error;
    } finally {
      if (this.keepSpare) this.spare ??= startService(this.startWorker, this.workerUrl(), this.engineModule());
    }
    return session;
  }

  /**
   * Starts a session's helper workers. Made outside `open`: a closure made in an async function
   * holds that call's whole frame (the input, the caller's progress callback and all it reaches)
   * for as long as the session keeps it.
   */
  private helperStarter(url: string): (compiled?: WebAssembly.Module) => StartedWorker {
    return (compiled) => startService(this.startWorker, url, compiled ?? this.engineModule());
  }

  private engineModule(): Promise<WebAssembly.Module | undefined> | undefined {
    const url = this.options.engineUrl;
    if (!url) return undefined;
    // Where the page may not compile (its policy, its browser), each worker loads its own.
    this.compiled ??= compileEngine(url).catch(() => undefined);
    return this.compiled;
  }

  private workerUrl(): string {
    return this.options.workerUrl ?? new URL("./worker-bundle.js", import.meta.url).href;
  }
}

/** The page's one engine. */
export const archiveEngine = new ArchiveEngine();
