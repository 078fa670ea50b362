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

// Workers kept started ahead: one for the next open's archive, and once the page is quiet, one for
// its first helper (the worker that judges a ZIP's own directory while the archive's worker lists).
const spareCount = 2;
// The second spare starts, and spares list and judge a made-up archive, only once no open has
// started and no session has called its worker for this long: that work would take time from an
// open or an extraction under way (or an open about to come, as a window started with a file),
// and a person takes longer than this to pick a file.
const defaultQuietMs = 1000;
const warmUpRounds = 4;
const warmUpEntries = 1000;

export class ArchiveEngine {
  private options: EngineOptions = {};
  /** Workers started ahead of the next open (see `prestart`); they belong to no archive yet. */
  private spares: StartedWorker[] = [];
  private keepSpare = false;
  /** The latest start of an open, or start or end of a session's call: see `defaultQuietMs`. */
  private lastBusy = 0;
  /** Sessions' calls to their workers under way. */
  private calls = 0;
  private readonly markBusy = () => {
    this.lastBusy = performance.now();
  };
  /** A session's call began: counted until the function it answers is called (once or more). */
  private readonly callBegan = () => {
    this.calls++;
    this.markBusy();
    let ended = false;
    return () => {
      if (ended) return;
      ended = true;
      this.calls--;
      this.markBusy();
    };
  };
  private toppingUp = false;
  /** The engine compiled on the page: null until asked for, undefined where it could not be. */
  private compiled: Promise<WebAssembly.Module | undefined> | null = null;

  /** `quietMs`: see `defaultQuietMs`; never quiet when not finite. */
  constructor(
    private readonly startWorker: StartWorker = startModuleWorker,
    private readonly quietMs = defaultQuietMs,
  ) {}

  init(options: EngineOptions = {}): EngineOptions {
    this.options = { ...options };
    this.compiled = null;
    return this.options;
  }

  /**
   * Keeps engine workers started and loaded ahead of the next open, and new ones after each open:
   * starting a worker and compiling the engine is most of what opening a large archive with few
   * entries costs. Each worker still serves one archive only.
   */
  prestart(): Promise<void> {
    this.keepSpare = true;
    this.markBusy();
    this.topUp(1);
    // Settles once the first of them has loaded its engine (or failed to: the open then tells).
    return this.spares[0]!.service.then(
      () => undefined,
      () => undefined,
    );
  }

  /** Opens an archive from a File or the window's ranged address; `progress` hears long reads. */
  async open(file: ArchiveInput, progress?: ReadProgress): Promise<ArchiveSession> {
    this.markBusy();
    const url = this.workerUrl();
    const started = this.takeSpare(url) ?? startService(this.startWorker, url, this.engineModule());
    const session = new ArchiveSession(file, started, this.helperStarter(url), this.callBegan);
    try {
      await session.start(progress);
    } catch (error) {
      void session.close();
      throw error;
    } finally {
      this.topUp(1);
    }
    return session;
  }

  /** A spare started from this worker address, no longer a spare; spares of another address end. */
  private takeSpare(url: string): StartedWorker | null {
    for (const other of this.spares.filter((spare) => spare.url !== url)) other.worker.terminate();
    this.spares = this.spares.filter((spare) => spare.url === url);
    return this.spares.shift() ?? null;
  }

  /** Starts spares up to `count` now, and up to `spareCount` once the page is quiet. */
  private topUp(count: number): void {
    if (!this.keepSpare) return;
    while (this.spares.length < count) this.spares.push(this.startSpare());
    if (count >= spareCount || this.toppingUp) return;
    this.toppingUp = true;
    void this.quiet().then(() => {
      this.toppingUp = false;
      this.topUp(spareCount);
    });
  }

  /** Settles once the engine has been idle for `quietMs`. */
  private async quiet(): Promise<void> {
    if (!Number.isFinite(this.quietMs)) return new Promise(() => undefined);
    for (;;) {
      const left = this.calls > 0 ? this.quietMs : this.lastBusy + this.quietMs - performance.now();
      if (left <= 0) return;
      await new Promise((resolve) => setTimeout(resolve, left));
    }
  }

  /**
   * A spare worker that, once loaded and once no open has started for a while, lists and judges a
   * made-up archive a few times while it is still a spare: the engine's code and the judging's
   * reach their faster tiers before a person's first archive needs them. Each round is short: an
   * open that takes the worker meanwhile waits for one at most.
   */
  private startSpare(): StartedWorker {
    const spare = startService(this.startWorker, this.workerUrl(), this.engineModule());
    const isSpare = () => this.spares.includes(spare);
    void spare.service
      .then(async (service) => {
        for (let round = 0; round < warmUpRounds; round++) {
          await this.quiet();
          if (!isSpare()) return;
          await service.warmUp(warmUpEntries);
        }
      })
      .catch(() => undefined);
    return spare;
  }

  /**
   * Starts a session's helper workers. Made outside `open`: a closure made in an async function
   * holds that call's whole frame (the input, the caller's progress callback and all it reaches)
   * for as long as the session keeps it.
   */
  private helperStarter(url: string): (compiled?: WebAssembly.Module) => StartedWorker {
    return (compiled) => {
      const spare = this.takeSpare(url);
      if (!spare) return startService(this.startWorker, url, compiled ?? this.engineModule());
      // The next open still finds a worker started ahead, as it would without this helper.
      this.topUp(1);
      return spare;
    };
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
