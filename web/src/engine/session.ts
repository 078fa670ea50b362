// The page's side of the engine: one worker per opened archive, reached over comlink.
import { proxy, wrap, type Endpoint, type Remote } from "comlink";
import { decodeName, unpackEntries, type EngineEntry } from "./entry";
import type { EngineService } from "./service";
import { buildTree, flattenTree, type FolderNode } from "./tree";

export interface EngineOptions {
  /** Absolute address of the engine worker script. */
  workerUrl?: string;
}

/** A started engine worker: its message endpoint and a way to end it at once. */
export interface EngineWorker {
  endpoint: Endpoint;
  terminate(): void;
  /** Called when the worker dies on its own (a script or load error). */
  onFailure(listener: (message: string) => void): void;
}

export type StartWorker = (url: string) => EngineWorker;

/** What the worker exposes: the service, made once the engine is loaded. */
export type EngineServiceFactory = new (ready: (error: string | null) => void) => EngineService;

const closedMessage = "Archive already closed";

export function startModuleWorker(url: string): EngineWorker {
  const worker = new Worker(url, { type: "module" });
  return {
    endpoint: worker,
    terminate: () => worker.terminate(),
    onFailure: (listener) => {
      worker.addEventListener("error", (event) => {
        event.preventDefault();
        listener(event.message || "The engine worker failed to start");
      });
    },
  };
}

export class ArchiveEngine {
  private options: EngineOptions = {};

  constructor(private readonly startWorker: StartWorker = startModuleWorker) {}

  init(options: EngineOptions = {}): EngineOptions {
    this.options = { ...options };
    return this.options;
  }

  async open(file: File): Promise<ArchiveSession> {
    const url = this.options.workerUrl ?? new URL("./worker-bundle.js", import.meta.url).href;
    const worker = this.startWorker(url);
    const session = new ArchiveSession(file, worker);
    try {
      await session.start();
    } catch (error) {
      void session.close();
      throw error;
    }
    return session;
  }
}

/** The page's one engine. */
export const archiveEngine = new ArchiveEngine();

export class ArchiveSession {
  readonly file: File;
  /** Warning texts of headers the listing read past (empty when there were none). */
  warnings: string[] = [];
  private readonly worker: EngineWorker;
  private readonly channel: Remote<EngineServiceFactory>;
  private service: Remote<EngineService> | null = null;
  private tree: Promise<FolderNode<EngineFile>> | null = null;
  /** Every entry of the walk, every type, in archive order (set with the tree). */
  private entries: readonly EngineEntry[] = [];
  private treeFailure: Error | null = null;
  private closed = false;
  private readonly pending = new Set<(error: Error) => void>();

  constructor(file: File, worker: EngineWorker) {
    this.file = file;
    this.worker = worker;
    this.channel = wrap<EngineServiceFactory>(worker.endpoint);
    worker.onFailure((message) => this.abandon(new Error(message)));
  }

  /** Waits for the engine to load, then for the copy of the archive's bytes. */
  async start(): Promise<void> {
    const service = await this.guard(
      new Promise<Remote<EngineService>>((resolve, reject) => {
        let made: Promise<Remote<EngineService>> | null = null;
        const ready = (error: string | null) => {
          if (error !== null) reject(new Error(error));
          else made!.then(resolve, reject);
        };
        made = new this.channel(proxy(ready));
        made.catch(reject);
      }),
    );
    this.service = service;
    await this.guard(new Promise<void>((resolve, reject) => {
      service.open(this.file, proxy(() => resolve())).catch(reject);
    }));
  }

  hasEncryptedData(): Promise<boolean | null> {
    return this.call((s) => s.hasEncryptedData());
  }

  usePassword(password: string): Promise<void> {
    return this.call((s) => s.usePassword(password));
  }

  async getFilesArray(): Promise<EngineFileRef[]> {
    if (this.treeFailure) throw this.treeFailure;
    // Calls that overlap the first one share its walk of the archive.
    this.tree ??= this.buildFileTree();
    try {
      return flattenTree(await this.tree);
    } catch (error) {
      if (!this.treeFailure) this.tree = null;
      throw error;
    }
  }

  /**
   * Every entry the engine reported, before the file list collapses anything: folders, links,
   * devices, entries of one path and entries hidden below a file. This is what inspection sees.
   */
  async getEntries(): Promise<readonly EngineEntry[]> {
    if (this.treeFailure) throw this.treeFailure;
    this.tree ??= this.buildFileTree();
    try {
      await this.tree;
    } catch (error) {
      if (!this.treeFailure) this.tree = null;
      throw error;
    }
    return this.entries;
  }

  private async buildFileTree(): Promise<FolderNode<EngineFile>> {
    const listing = await this.call((s) => s.listFilesPacked());
    const entries = unpackEntries(listing.entries);
    this.entries = entries;
    this.warnings = listing.warnings.map(decodeName);
    try {
      return buildTree(entries, (entry) => new EngineFile(entry, this));
    } catch (error) {
      // A nameless file spoils the list for good; an engine failure may pass.
      this.treeFailure = error as Error;
      throw error;
    }
  }

  /** The data of the first entry of this full engine path. */
  extractSingleFile(path: string): Promise<EngineEntry> {
    return this.call((s) => s.extractSingleFile(path));
  }

  get isClosed(): boolean {
    return this.closed;
  }

  /** Ends the worker at once; calls still waiting fail with "Archive already closed". */
  async close(): Promise<void> {
    if (this.closed) return;
    this.closed = true;
    this.tree = null;
    this.worker.terminate();
    const error = new Error(closedMessage);
    for (const reject of this.pending) reject(error);
    this.pending.clear();
  }

  private abandon(error: Error): void {
    for (const reject of this.pending) reject(error);
  }

  private call<T>(op: (service: Remote<EngineService>) => Promise<T>): Promise<T> {
    if (this.closed || !this.service) return Promise.reject(new Error(closedMessage));
    return this.guard(op(this.service));
  }

  // A call to an ended worker never answers: settle it when the session closes.
  private guard<T>(promise: Promise<T>): Promise<T> {
    if (this.closed) return Promise.reject(new Error(closedMessage));
    return new Promise<T>((resolve, reject) => {
      const settle = (error: Error) => reject(error);
      this.pending.add(settle);
      promise.then(
        (value) => {
          this.pending.delete(settle);
          resolve(value);
        },
        (error) => {
          this.pending.delete(settle);
          reject(error instanceof Error ? error : new Error(String(error)));
        },
      );
    });
  }
}

export class EngineFile {
  readonly name: string;
  readonly size: number;
  /** The entry's position in the engine's header walk. */
  readonly index: number;
  readonly #path: string;
  readonly #session: ArchiveSession;

  constructor(entry: EngineEntry, session: ArchiveSession) {
    this.name = entry.fileName ?? "";
    this.size = entry.size;
    this.index = entry.index ?? -1;
    this.#path = entry.path;
    this.#session = session;
  }

  async extract(): Promise<File> {
    if (this.#session.isClosed) throw new Error(closedMessage);
    const entry = await this.#session.extractSingleFile(this.#path);
    return new File([entry.fileData ?? new Uint8Array(0)], entry.fileName ?? this.name, {
      type: "application/octet-stream",
    });
  }
}

export interface EngineFileRef {
  file: EngineFile;
  path: string;
}
