// The engine worker's service: one archive, read from its source a slice at a time through
// the C++ glue. Runs in the worker; tests and benchmarks run it under Node as well.
import { releaseProxy, transfer, type Remote } from "comlink";
import { decodeName, failureReasonOf, unpackEntries, type EngineEntry, type EngineEntryType } from "./entry";
import type { AheadBytes, BatchEntry, EntryBatch, PackedListing, ReadProgress } from "./wire";
import { sourceChecked, type ArchiveInput, type SyncSource } from "./source";
import type { Finding } from "../core/findings";
import type { TarTail } from "../core/outsideData";
import {
  judgeFileApart,
  judgeFileOf,
  judgeListing,
  tailEntryOf,
  tieJudgement,
  type DirectoryVerdict,
  type ListingVerdict,
  type VerdictContext,
} from "./verdict";
import { warmUpPaths, warmUpZip } from "./warmUp";

/** The embind object of the WebAssembly module. */
export interface EngineHandle {
  open(source: SyncSource, size: number): void;
  usePassword(passphrase: string): void;
  hasEncryptedData(): number;
  listFiles(): Uint8Array | null;
  /** `hasEncryptedData`'s answer as the latest listing worked it out on its way (-1 before one). */
  listedEncryption(): number;
  /** After a clean listing of a gzip-compressed tar: each header's offset in the inflated stream. */
  headerPositions(): Float64Array | null;
  inflatedSize(): number;
  /** The packed resume point at or before an inflated offset. */
  resumePoint(offset: number): Uint8Array | null;
  warnings(): Uint8Array[];
  /** What the latest listing could not read. */
  damage(): Uint8Array[];
  /** The latest listing's format as libarchive names it. */
  formatName(): Uint8Array;
  /** After the listing of a tar with more than zeros after its end marker: what is there. */
  afterEnd(): RawTarTail | null;
  error(): Uint8Array;
  close(): void;
  delete(): void;
}

/** What follows a tar's end marker as the engine gives it: texts as bytes, links as numbers. */
export interface RawTarTail {
  at: number;
  length: number;
  unpacked: boolean;
  entries: {
    offset: number;
    path: Uint8Array;
    linkTarget: Uint8Array;
    size: number;
    type: number;
    /** 0 none, 1 hard, 2 symbolic. */
    link: number;
  }[];
}

/** A tar's tail with its texts decoded and its entries as inspection reads them. */
function tarTailOf(raw: RawTarTail | null): TarTail | null {
  if (!raw) return null;
  const entries = raw.entries.map((found) => {
    const link = found.link === 1 ? "hard" : found.link === 2 ? "symbolic" : undefined;
    const entry = tailEntryOf({
      path: decodeName(found.path),
      size: found.size,
      type: found.type as EngineEntryType,
      link,
      linkTarget: link ? decodeName(found.linkTarget) : undefined,
    });
    return { offset: found.offset, entry };
  });
  return { at: raw.at, length: raw.length, unpacked: raw.unpacked, entries };
}

/** What the engine calls while it streams entries; views live only during the call. */
export interface StreamSink {
  begin(index: number, size: number): void;
  data(view: Uint8Array): void;
  end(index: number): void;
  /** `kind`: 1 damaged, 2 password, 3 unsupported, 4 other. */
  failed(index: number, kind: number, message: Uint8Array): void;
  /** A whole stored entry, as it lies in the archive (only when ranges were offered). */
  stored(index: number, offset: number, size: number, crc: number): void;
}

export interface StreamHandle {
  step(sink: StreamSink, budget: number): number;
  /** Stored ZIP entries of at least this size come to `stored` instead of `data`. */
  offerRanges(minSize: number): void;
  error(): Uint8Array;
  delete(): void;
}

export interface LibarchiveModule {
  EngineHandle: new () => EngineHandle;
  StreamHandle: {
    new (engine: EngineHandle, positions: Uint32Array): StreamHandle;
    new (engine: EngineHandle, point: Uint8Array, first: number, wanted: Uint32Array, at: Float64Array): StreamHandle;
  };
}

export type SourceMaker = (input: ArchiveInput) => SyncSource | Promise<SyncSource>;

// How much one step of a stream hands over: few round trips, a flat memory line.
const batchBudget = 4 * 1024 * 1024;
const progressEveryMs = 100;

/** Runs one operation at a time, in the order they were asked for. */
function serialQueue() {
  let tail: Promise<unknown> = Promise.resolve();
  return <T>(op: () => T | Promise<T>): Promise<T> => {
    const run = tail.then(op, op);
    tail = run.catch(() => undefined);
    return run;
  };
}

// A step may run one block past its budget.
const batchCapacity = batchBudget + (1 << 20);

/**
 * Gathers a step's output into one growing buffer. The buffer moves to the page with its batch;
 * the page may hand it back for a later step (fresh memory costs more than the copy into it).
 */
class BatchSink implements StreamSink {
  buffer = new Uint8Array(0);
  used = 0;
  entries: BatchEntry[] = [];
  private current: BatchEntry | null = null;

  reset(carry: BatchEntry | null, spare?: ArrayBuffer): void {
    if (spare && spare.byteLength >= batchCapacity) this.buffer = new Uint8Array(spare);
    else if (this.buffer.byteLength === 0) this.buffer = new Uint8Array(batchCapacity);
    this.used = 0;
    this.entries = [];
    this.current = null;
    // An entry that runs on from the last batch gets a new piece here.
    if (carry) this.open({ ...carry, start: 0, end: 0, first: false, last: false });
  }
  begin(index: number, size: number): void {
    this.open({ index, size, start: this.used, end: this.used, first: true, last: false, error: null, reason: null });
  }
  data(view: Uint8Array): void {
    if (this.used + view.length > this.buffer.length) {
      const bigger = new Uint8Array(Math.max(this.buffer.length * 2, this.used + view.length));
      bigger.set(this.buffer.subarray(0, this.used));
      this.buffer = bigger;
    }
    this.buffer.set(view, this.used);
    this.used += view.length;
    if (this.current) this.current.end = this.used;
  }
  end(): void {
    if (this.current) this.current.last = true;
    this.current = null;
  }
  failed(index: number, kind: number, message: Uint8Array): void {
    const entry: BatchEntry =
      this.current?.index === index
        ? this.current
        : { index, size: 0, start: this.used, end: this.used, first: true, last: false, error: null, reason: null };
    if (entry !== this.current) this.entries.push(entry);
    entry.error = decodeName(message) || "The entry's data could not be read";
    entry.reason = failureReasonOf(kind);
    entry.last = true;
    this.current = null;
  }
  stored(index: number, offset: number, size: number, crc: number): void {
    this.current = null;
    const at = this.used;
    const stored = { offset, size, crc };
    this.entries.push({ index, size, start: at, end: at, first: true, last: true, error: null, reason: null, stored });
  }
  /** The entry still open at the end of a step. */
  openEntry(): BatchEntry | null {
    return this.current && !this.current.last ? this.current : null;
  }
  private open(entry: BatchEntry): void {
    this.entries.push(entry);
    this.current = entry;
  }
}

interface OpenStream {
  handle: StreamHandle;
  sink: BatchSink;
  carry: BatchEntry | null;
}

export class EngineService {
  private handle: EngineHandle | null = null;
  private source: SyncSource | null = null;
  private passphrase: string | null = null;
  private readonly streams = new Map<number, OpenStream>();
  private nextStream = 1;
  private readonly serial = sourceChecked(serialQueue(), () => this.source);
  private readonly engine: Promise<LibarchiveModule>;

  constructor(
    engine: LibarchiveModule | Promise<LibarchiveModule>,
    private readonly makeSource: SourceMaker,
    private readonly module: Promise<WebAssembly.Module | null> = Promise.resolve(null),
  ) {
    this.engine = Promise.resolve(engine);
    // A failed load is reported through the ready callback; calls then fail with it.
    this.engine.catch(() => undefined);
    this.module.catch(() => undefined);
  }

  /** The compiled engine, for a helper worker to start from (null when not known). */
  engineModule(): Promise<WebAssembly.Module | null> {
    return this.module.catch(() => null);
  }

  /** Attaches the archive's source (nothing is copied), then calls `done`. */
  open(input: ArchiveInput, done?: () => void, progress?: ReadProgress): Promise<void> {
    return this.serial(async () => {
      const engine = await this.engine;
      this.release();
      const source = await this.makeSource(input);
      this.source = withProgress(source, progress);
      const handle = new engine.EngineHandle();
      this.handle = handle;
      if (this.passphrase !== null) handle.usePassword(this.passphrase);
      handle.open(this.source, source.size);
      done?.();
    });
  }

  hasEncryptedData(): Promise<boolean | null> {
    return this.serial(() => this.encryptionAnswer());
  }

  usePassword(passphrase: string): Promise<void> {
    return this.serial(() => {
      this.passphrase = passphrase;
      this.handle?.usePassword(passphrase);
    });
  }

  /** The archive starts as a gzip stream does (whatever its name says). */
  isGzip(): Promise<boolean> {
    return this.serial(() => {
      this.current();
      const head = new Uint8Array(3);
      return this.source!.read(head, 0) === 3 && head[0] === 0x1f && head[1] === 0x8b && head[2] === 8;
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
      const listing = this.packedListing();
      const positions = listing.ranges?.positions;
      return transfer(listing, positions ? [listing.entries.buffer, positions.buffer] : [listing.entries.buffer]);
    });
  }

  /**
   * The listing, and its verdict built here (list order, summary, inspection): the page gets
   * the per-entry work done and only draws. `askEncryption`: the engine's answer on encrypted
   * data (`hasEncryptedData`'s), as the walk works it out from the headers it reads anyway, is
   * judged with instead of `context.encrypted` and handed back: a step of its own would read the
   * file and its directory a second time.
   */
  listAndJudge(
    context: VerdictContext,
    onListing?: (listing: PackedListing) => unknown,
    askEncryption = false,
  ): Promise<{ listing: PackedListing | null; verdict: ListingVerdict; encrypted?: boolean | null }> {
    return this.serial(async () => {
      markStep("listing");
      const listing = this.packedListing();
      markStep("listed");
      const encrypted = askEncryption ? answerOf(this.current().listedEncryption()) : undefined;
      if (encrypted !== undefined) context = { ...context, encrypted: encrypted === true };
      // Sent on at once when asked: the page unpacks its copy while this worker judges its own.
      let sent: PackedListing | null = null;
      if (onListing) {
        sent = { ...listing, entries: listing.entries.slice() };
        const moved = [sent.entries.buffer];
        if (sent.ranges) moved.push(sent.ranges.positions.buffer);
        void Promise.resolve(onListing(transfer(sent, moved))).catch(() => undefined);
        releaseCallback(onListing);
      }
      const walk = unpackEntries(listing.entries);
      const verdict = judgeListing(walk, { ...context, damage: listing.damage, afterEnd: listing.afterEnd });
      if (context.judgeDirectory) {
        const judged = await judgeFileOf(this.rangeReader(), this.source!.size, walk, context);
        verdict.directory = judged.directory;
        verdict.outside = judged.outside;
      }
      markStep("judged");
      if (sent) return transfer({ listing: null, verdict, encrypted }, [verdict.order.buffer]);
      const moved = [listing.entries.buffer, verdict.order.buffer];
      if (listing.ranges) moved.push(listing.ranges.positions.buffer);
      return transfer({ listing, verdict, encrypted }, moved);
    });
  }

  /**
   * The archive's own ZIP directory and the bytes outside its entries, judged without the walk:
   * a second worker answers this while the first one lists. Blocked records are tied to the
   * positions of a walk this worker lists itself: no entry name has to be sent over.
   */
  judgeDirectory(
    context: Pick<VerdictContext, "name" | "physicalSize">,
  ): Promise<{ directory: DirectoryVerdict | null; outside: Finding[] }> {
    return this.serial(async () => {
      const judged = await judgeFileApart(this.rangeReader(), this.source!.size, context);
      const directory = tieJudgement(judged, () =>
        unpackEntries(this.packedListing().entries).map((entry) => entry.path),
      );
      return { directory, outside: judged.outside };
    });
  }

  /**
   * Lists and judges a made-up ZIP of `entries` entries, as an open would, and lets it go: run
   * while this worker waits for its archive, so that the first real open finds the engine's and
   * the judging's code compiled for speed. Does nothing once an archive is open here.
   */
  warmUp(entries: number): Promise<void> {
    return this.serial(async () => {
      if (this.handle) return;
      const engine = await this.engine;
      const zip = warmUpZip(warmUpPaths(entries));
      const context: VerdictContext = { name: "warm-up.zip", physicalSize: zip.length, encrypted: false };
      const source = await this.makeSource(new File([zip], context.name));
      const handle = new engine.EngineHandle();
      try {
        handle.open(source, zip.length);
        const packed = handle.listFiles();
        if (!packed) return;
        const walk = unpackEntries(packed);
        judgeListing(walk, context);
        const read = sourceReader(source);
        await judgeFileOf(read, zip.length, walk, context);
      } finally {
        handle.close();
        handle.delete();
      }
    });
  }

  /** Starts one walk over the entries at these positions; answers the stream's number. */
  openEntries(positions: Uint32Array | number[], storedFrom = 0): Promise<number> {
    return this.serial(async () => {
      const engine = await this.engine;
      const handle = new engine.StreamHandle(this.current(), Uint32Array.from(positions));
      if (storedFrom > 0) handle.offerRanges(storedFrom);
      const id = this.nextStream++;
      this.streams.set(id, { handle, sink: new BatchSink(), carry: null });
      return id;
    });
  }

  /** Where inflating can start again at or before each of these offsets of the inflated stream (packed). */
  resumePoints(offsets: Float64Array): Promise<(Uint8Array | null)[]> {
    return this.serial(() => {
      const handle = this.current();
      const points = Array.from(offsets, (offset) => handle.resumePoint(offset));
      return transfer(
        points,
        points.flatMap((point) => (point ? [point.buffer] : [])),
      );
    });
  }

  /**
   * Starts one walk of a gzip-compressed tar from a resume point (see `resumePoint`), over wanted
   * entries (sorted positions in the listing's walk, `first` the first of them) whose header
   * offsets are `at`; read with `readEntries` like any other.
   */
  openRange(point: Uint8Array, first: number, wanted: Uint32Array, at: Float64Array): Promise<number> {
    return this.serial(async () => {
      const engine = await this.engine;
      const handle = new engine.StreamHandle(this.current(), point, first, wanted, at);
      const id = this.nextStream++;
      this.streams.set(id, { handle, sink: new BatchSink(), carry: null });
      return id;
    });
  }

  /**
   * The next batch of a stream (its buffer moves to the page, which may send an earlier batch's
   * buffer back as `spare`); the stream ends itself when done.
   */
  readEntries(id: number, spare?: ArrayBuffer, ahead?: AheadBytes): Promise<EntryBatch> {
    if (ahead) this.source?.offer?.(ahead.offset, ahead.bytes);
    return this.serial(() => {
      this.current();
      const stream = this.streams.get(id);
      if (!stream) throw new Error("This extraction has ended");
      const { handle, sink } = stream;
      sink.reset(stream.carry, spare);
      const answer = handle.step(sink, batchBudget);
      stream.carry = sink.openEntry();
      if (answer === 2) {
        const text = decodeName(handle.error()) || "The engine failed";
        this.closeStream(id);
        throw new Error(text);
      }
      const data = sink.buffer.subarray(0, sink.used);
      sink.buffer = new Uint8Array(0);
      const batch: EntryBatch = { data, entries: sink.entries, done: answer === 1, readEnd: this.source?.readEnd };
      if (batch.done) this.closeStream(id);
      return transfer(batch, [data.buffer]);
    });
  }

  /** Ends a stream early (a cancelled extraction). */
  closeEntries(id: number): Promise<void> {
    return this.serial(() => this.closeStream(id));
  }

  close(): Promise<void> {
    return this.serial(() => this.release());
  }

  /** The engine's memory now (it only grows, so this is also its peak): for benchmarks. */
  async engineMemory(): Promise<number> {
    const engine = (await this.engine) as LibarchiveModule & { HEAPU8?: Uint8Array };
    return engine.HEAPU8?.buffer.byteLength ?? 0;
  }

  /** Reads of the archive's own bytes, for the checks the page would make of them. */
  private rangeReader(): (offset: number, length: number) => Promise<Uint8Array> {
    return sourceReader(this.source!);
  }

  /** The engine's answer on encrypted data: true, false, or null when it cannot tell. */
  private encryptionAnswer(): boolean | null {
    const answer = this.current().hasEncryptedData();
    if (answer === -2) this.fail();
    return answerOf(answer);
  }

  private packedListing(): PackedListing {
    const handle = this.current();
    const entries = handle.listFiles();
    if (entries === null) this.fail();
    const positions = handle.headerPositions();
    return {
      entries: entries!,
      warnings: handle.warnings(),
      damage: handle.damage().map(decodeName),
      format: decodeName(handle.formatName()),
      ranges: positions ? { positions, size: handle.inflatedSize() } : null,
      afterEnd: tarTailOf(handle.afterEnd()),
    };
  }

  private closeStream(id: number): void {
    const stream = this.streams.get(id);
    if (!stream) return;
    this.streams.delete(id);
    stream.handle.delete();
  }

  private current(): EngineHandle {
    if (!this.handle) throw new Error("Archive already closed");
    return this.handle;
  }

  private fail(): never {
    throw new Error(decodeName(this.current().error()) || "The engine failed");
  }

  private release(): void {
    for (const id of [...this.streams.keys()]) this.closeStream(id);
    if (!this.handle) return;
    this.handle.close();
    this.handle.delete();
    this.handle = null;
    this.source = null;
  }
}

/** Reads of a source's bytes as the page's checks make them. */
function sourceReader(source: SyncSource): (offset: number, length: number) => Promise<Uint8Array> {
  return async (offset, length) => {
    const out = new Uint8Array(length);
    let got = 0;
    while (got < length) {
      const n = source.read(out.subarray(got), offset + got);
      if (n <= 0) break;
      got += n;
    }
    return out.subarray(0, got);
  };
}

/** The engine's numeric answer on encrypted data: 1 true, 0 false, anything else cannot tell. */
function answerOf(answer: number): boolean | null {
  return answer === 1 ? true : answer === 0 ? false : null;
}

/** Closes the channel of a page's callback once it was called (a plain function has none). */
function releaseCallback(callback: unknown): void {
  (callback as Partial<Remote<() => void>>)[releaseProxy]?.();
}

/**
 * Marks where an open's time goes in the worker's timeline ("engine:loaded", "engine:listing",
 * "engine:listed", "engine:judged"), for the benchmarks to read; only the latest of each is kept.
 */
function markStep(step: string): void {
  const timeline = globalThis.performance;
  if (typeof timeline?.mark !== "function") return;
  timeline.clearMarks(`engine:${step}`);
  timeline.mark(`engine:${step}`);
}

/** Reports bytes read, at most every 100 ms (the page draws a progress line from it). */
function withProgress(source: SyncSource, progress?: ReadProgress): SyncSource {
  if (!progress) return source;
  let last = 0;
  return {
    size: source.size,
    get bytesRead() {
      return source.bytesRead;
    },
    read(view, offset) {
      const n = source.read(view, offset);
      const now = Date.now();
      if (now - last >= progressEveryMs) {
        last = now;
        // Posted while the engine is busy: the page hears it at once.
        void Promise.resolve(progress(source.bytesRead, source.size)).catch(() => undefined);
      }
      return n;
    },
    error: () => source.error(),
    get failure() {
      return source.failure;
    },
    clearFailure: () => source.clearFailure(),
    startOperation: source.startOperation && (() => source.startOperation!()),
    get readEnd() {
      return source.readEnd;
    },
    offer: source.offer && ((offset, bytes) => source.offer!(offset, bytes)),
  };
}

/** A loaded engine and the compiled module it was made from (helper workers reuse it). */
export interface LoadedEngine {
  engine: LibarchiveModule;
  module: WebAssembly.Module;
}

/** Loads the engine, from a module compiled already when one is given. */
export type EngineLoader = (compiled?: WebAssembly.Module) => Promise<LoadedEngine>;

type Instantiate = (imports: WebAssembly.Imports) => Promise<WebAssembly.WebAssemblyInstantiatedSource>;
type EngineFactory = (options: {
  instantiateWasm: (
    imports: WebAssembly.Imports,
    receive: (instance: WebAssembly.Instance, module: WebAssembly.Module) => void,
  ) => object;
}) => Promise<unknown>;

/**
 * Makes the engine through its factory, from `compiled` (a module another worker compiled: no
 * download or compile, and code the engine has optimised already is shared) or else `instantiate`.
 */
export function createEngine(
  create: EngineFactory,
  compiled: WebAssembly.Module | undefined,
  instantiate: Instantiate,
): Promise<LoadedEngine> {
  return new Promise<LoadedEngine>((resolve, reject) => {
    let module: WebAssembly.Module | null = null;
    const instantiateWasm: Parameters<EngineFactory>[0]["instantiateWasm"] = (imports, receive) => {
      const made = compiled
        ? WebAssembly.instantiate(compiled, imports).then(
            (instance) => ({ instance, module: compiled }),
            () => instantiate(imports),
          )
        : instantiate(imports);
      made.then((result) => {
        module = result.module;
        receive(result.instance, result.module);
      }, reject);
      return {};
    };
    create({ instantiateWasm }).then(
      (engine) => resolve({ engine: engine as LibarchiveModule, module: module! }),
      reject,
    );
  });
}

/**
 * The class a worker exposes: made with a ready callback that hears how loading went, and
 * possibly the engine's module compiled by another worker.
 */
export function workerServiceClass(load: EngineLoader, makeSource: SourceMaker) {
  return class WorkerEngineService extends EngineService {
    constructor(ready: (error: string | null) => void, compiled?: WebAssembly.Module) {
      const loading = load(compiled);
      super(
        loading.then((loaded) => loaded.engine),
        makeSource,
        loading.then((loaded) => loaded.module),
      );
      loading.then(
        () => {
          markStep("loaded");
          ready(null);
        },
        (error: unknown) =>
          ready(`The archive engine could not be loaded: ${error instanceof Error ? error.message : String(error)}`),
      );
    }
  };
}
