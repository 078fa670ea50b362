// The engine worker's service: one archive, held in WebAssembly memory, read through
// the C++ glue. Runs in the worker; tests and benchmarks run it under Node as well.
import { transfer } from "comlink";
import { decodeName, makeEntry, unpackEntries, type EngineEntry } from "./entry";

/** The embind object of the WebAssembly module. */
export interface EngineHandle {
  reserve(length: number): Uint8Array | null;
  view(): Uint8Array | null;
  usePassword(passphrase: string): void;
  hasEncryptedData(): number;
  listFiles(): Uint8Array | null;
  warnings(): Uint8Array[];
  extract(path: string): { size: number; type: number; path: Uint8Array; data: Uint8Array } | null;
  error(): Uint8Array;
  close(): void;
  delete(): void;
}

/** Packed entries (see unpackEntries) and the warning texts of the walk, as bytes. */
export interface PackedListing {
  entries: Uint8Array;
  warnings: Uint8Array[];
}

export interface LibarchiveModule {
  EngineHandle: new () => EngineHandle;
}

const copyChunk = 1 << 20;

/** Runs one operation at a time, in the order they were asked for. */
function serialQueue() {
  let tail: Promise<unknown> = Promise.resolve();
  return <T>(op: () => T | Promise<T>): Promise<T> => {
    const run = tail.then(op, op);
    tail = run.catch(() => undefined);
    return run;
  };
}

export class EngineService {
  private handle: EngineHandle | null = null;
  private passphrase: string | null = null;
  private readonly serial = serialQueue();
  private readonly engine: Promise<LibarchiveModule>;

  constructor(engine: LibarchiveModule | Promise<LibarchiveModule>) {
    this.engine = Promise.resolve(engine);
    // A failed load is reported through the ready callback; calls then fail with it.
    this.engine.catch(() => undefined);
  }

  /** Copies the archive's bytes into engine memory, then calls `done`. */
  open(file: Blob, done?: () => void): Promise<void> {
    return this.serial(async () => {
      const engine = await this.engine;
      this.release();
      const handle = new engine.EngineHandle();
      this.handle = handle;
      if (this.passphrase !== null) handle.usePassword(this.passphrase);
      if (handle.reserve(file.size) === null) {
        this.release();
        throw new Error("The archive does not fit in the engine's memory");
      }
      // Copied in slices, so the archive is never held twice whole in the worker.
      for (let at = 0; at < file.size; at += copyChunk) {
        const part = new Uint8Array(await file.slice(at, at + copyChunk).arrayBuffer());
        // A fresh view each time: memory growth detaches older ones.
        handle.view()!.set(part, at);
      }
      done?.();
    });
  }

  hasEncryptedData(): Promise<boolean | null> {
    return this.serial(() => {
      const answer = this.current().hasEncryptedData();
      if (answer === -2) this.fail();
      return answer === 1 ? true : answer === 0 ? false : null;
    });
  }

  usePassword(passphrase: string): Promise<void> {
    return this.serial(() => {
      this.passphrase = passphrase;
      this.handle?.usePassword(passphrase);
    });
  }

  /** Every entry in archive order. */
  async listFiles(): Promise<EngineEntry[]> {
    return unpackEntries((await this.listFilesPacked()).entries);
  }

  /**
   * The listing as it crosses to the page: names stay bytes (the page decodes them),
   * and one buffer moves instead of an object per entry being copied.
   */
  listFilesPacked(): Promise<PackedListing> {
    return this.serial(() => {
      const handle = this.current();
      const entries = handle.listFiles();
      if (entries === null) this.fail();
      const listing: PackedListing = { entries: entries!, warnings: handle.warnings() };
      return transfer(listing, [entries!.buffer]);
    });
  }

  extractSingleFile(path: string): Promise<EngineEntry> {
    return this.serial(() => {
      const found = this.current().extract(path);
      if (found === null) this.fail();
      const entry = makeEntry(found!.size, decodeName(found!.path), found!.type);
      entry.fileData = found!.data;
      // Moved, not copied, to the page.
      return transfer(entry, [found!.data.buffer]);
    });
  }

  close(): Promise<void> {
    return this.serial(() => this.release());
  }

  private current(): EngineHandle {
    if (!this.handle) throw new Error("Archive already closed");
    return this.handle;
  }

  private fail(): never {
    throw new Error(decodeName(this.current().error()) || "The engine failed");
  }

  private release(): void {
    if (!this.handle) return;
    this.handle.close();
    this.handle.delete();
    this.handle = null;
  }
}

/** The class a worker exposes: made with a ready callback that hears how loading went. */
export function workerServiceClass(loading: Promise<LibarchiveModule>) {
  return class WorkerEngineService extends EngineService {
    constructor(ready: (error: string | null) => void) {
      super(loading);
      loading.then(
        () => ready(null),
        (error: unknown) => ready(`The archive engine could not be loaded: ${error instanceof Error ? error.message : String(error)}`),
      );
    }
  };
}
