// The page's side of the engine: one worker per opened archive, reached over comlink.
import { proxy, transfer, wrap, type Endpoint, type Remote } from "comlink";
import { decodeName, EntryReadError, unpackEntries, type EngineEntry } from "./entry";
import type { EngineService } from "./service";
import type { EntryBatch, PackedListing, ReadProgress } from "./wire";
import { nameOfInput, type ArchiveInput } from "./source";
import { buildTree, flattenTree, type FolderNode } from "./tree";
import { planRanges, type RangePlan } from "./ranges";
import { folderPrefixOf, judgeListing, type ListingVerdict, type VerdictContext } from "./verdict";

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
export type EngineServiceFactory = new (
  ready: (error: string | null) => void,
  compiled?: WebAssembly.Module,
) => EngineService;

const closedMessage = "Archive already closed";
/** Batch buffers kept for reuse: a few cover the batches in flight. */
const maxSpares = 4;
/** Batches asked for ahead of the caller: the worker starts the next one as it hands one over. */
const batchesAhead = 2;
/** The most one entry may hold to be extracted whole into the page's memory. */
export const singleExtractLimit = 2 ** 31 - 1;
const tooLargeMessage = "This entry is too large to hold in memory: extract it to a folder instead";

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

/** A worker started for one archive: its channel, and its service once the engine has loaded. */
export interface StartedWorker {
  readonly url: string;
  readonly worker: EngineWorker;
  readonly channel: Remote<EngineServiceFactory>;
  readonly service: Promise<Remote<EngineService>>;
  /** Hears the worker's own death, at once when it has died already. */
  onFailure(listener: (error: Error) => void): void;
}

function startService(startWorker: StartWorker, url: string, compiled?: WebAssembly.Module): StartedWorker {
  const worker = startWorker(url);
  const channel = wrap<EngineServiceFactory>(worker.endpoint);
  let failure: Error | null = null;
  const listeners: ((error: Error) => void)[] = [];
  let failLoading: (error: Error) => void = () => undefined;
  const service = new Promise<Remote<EngineService>>((resolve, reject) => {
    failLoading = reject;
    let made: Promise<Remote<EngineService>> | null = null;
    const ready = (error: string | null) => {
      if (error !== null) reject(new Error(error));
      else made!.then(resolve, reject);
    };
    made = compiled ? new channel(proxy(ready), compiled) : new channel(proxy(ready));
    made.catch(reject);
  });
  service.catch(() => undefined);
  worker.onFailure((message) => {
    failure ??= new Error(message);
    failLoading(failure);
    for (const listener of listeners) listener(failure);
  });
  return {
    url,
    worker,
    channel,
    service,
    onFailure: (listener) => (failure ? listener(failure) : listeners.push(listener)),
  };
}

export class ArchiveEngine {
  private options: EngineOptions = {};
  /** A worker started ahead of the next open (see `prestart`); it belongs to no archive yet. */
  private spare: StartedWorker | null = null;
  private keepSpare = false;

  constructor(private readonly startWorker: StartWorker = startModuleWorker) {}

  init(options: EngineOptions = {}): EngineOptions {
    this.options = { ...options };
    return this.options;
  }

  /**
   * Keeps one engine worker started and loaded ahead of the next open, and a new one after each
   * open: starting a worker and compiling the engine is most of what opening a large archive
   * with few entries costs. Each worker still serves one archive only.
   */
  prestart(): Promise<void> {
    this.keepSpare = true;
    this.spare ??= startService(this.startWorker, this.workerUrl());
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
    started ??= startService(this.startWorker, url);
    const session = new ArchiveSession(file, started, (compiled) => startService(this.startWorker, url, compiled));
    try {
      await session.start(progress);
    } catch (error) {
      void session.close();
      throw error;
    } finally {
      if (this.keepSpare) this.spare ??= startService(this.startWorker, this.workerUrl());
    }
    return session;
  }

  private workerUrl(): string {
    return this.options.workerUrl ?? new URL("./worker-bundle.js", import.meta.url).href;
  }
}

// The callbacks the worker calls back through are made apart from the session: their channels
// may outlive the ended worker, and must not keep the session (and its listing) alive.
function attachSource(
  service: Remote<EngineService>,
  file: ArchiveInput,
  session: WeakRef<ArchiveSession>,
): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    const onProgress = proxy((bytes: number, size: number) => session.deref()?.progress?.(bytes, size));
    service
      .open(
        file,
        proxy(() => resolve()),
        onProgress,
      )
      .catch(reject);
  });
}

/** The page's one engine. */
export const archiveEngine = new ArchiveEngine();

/**
 * When an extraction runs as several walks at once: a gzip-compressed tar whose inflated stream
 * is at least `minBytes`, in `parts` walks (each but the first in a worker of its own) that share
 * runs of about `chunkBytes`.
 */
export const rangeExtraction = {
  minBytes: 32 * 1024 * 1024,
  parts: defaultParts(),
  /** About how much of the inflated stream one run of entries covers. */
  chunkBytes: 16 * 1024 * 1024,
};

function defaultParts(): number {
  const cores = (globalThis as { navigator?: { hardwareConcurrency?: number } }).navigator?.hardwareConcurrency ?? 1;
  return Math.max(1, Math.min(4, Math.floor(cores / 2)));
}

/** One walk of an extraction's parts, read a batch at a time. */
export interface PartReader {
  next(): Promise<EntryBatch | null>;
  cancel(): Promise<void>;
  release(batch: { data: Uint8Array }): void;
}

/** What an entry stream calls through: a session's worker, or a helper worker of its extraction. */
interface StreamCaller {
  callService<T>(op: (service: Remote<EngineService>) => Promise<T>): Promise<T>;
  readonly isClosed: boolean;
}

/**
 * A worker started for one part of an extraction: the archive's source attached, then one walk;
 * ended (and its memory gone) as soon as that walk is over.
 */
class HelperWorker implements StreamCaller {
  private closed = false;
  private readonly ready: Promise<Remote<EngineService>>;
  private readonly stopped: Promise<never>;
  private stop: (error: Error) => void = () => undefined;

  constructor(
    private readonly started: StartedWorker,
    file: ArchiveInput,
  ) {
    this.stopped = new Promise<never>((_, reject) => (this.stop = reject));
    this.stopped.catch(() => undefined);
    started.onFailure((error) => this.stop(error));
    this.ready = started.service.then(async (service) => {
      await new Promise<void>((resolve, reject) => {
        service
          .open(
            file,
            proxy(() => resolve()),
          )
          .catch(reject);
      });
      return service;
    });
    this.ready.catch(() => undefined);
  }

  get isClosed(): boolean {
    return this.closed;
  }

  callService<T>(op: (service: Remote<EngineService>) => Promise<T>): Promise<T> {
    if (this.closed) return Promise.reject(new Error(closedMessage));
    return Promise.race([this.ready.then(op), this.stopped]);
  }

  terminate(): void {
    if (this.closed) return;
    this.closed = true;
    this.started.worker.terminate();
    this.stop(new Error(closedMessage));
  }
}

export class ArchiveSession {
  readonly file: ArchiveInput;
  /** Warning texts of headers the listing read past (empty when there were none). */
  warnings: string[] = [];
  /**
   * What the listing could not read: damaged headers passed over, a stream that fails its check
   * or ends early, a ZIP read from its local headers. Not empty: the archive is damaged and its
   * list may be incomplete.
   */
  damage: string[] = [];
  /** Some listed entry is encrypted and this engine cannot decrypt its format (7-Zip, RAR). */
  undecryptable = false;
  /** Some listed entry is encrypted (its header says so), whatever `hasEncryptedData` said. */
  encryptedEntries = false;
  private readonly worker: EngineWorker;
  private service: Remote<EngineService> | null = null;
  private tree: Promise<FolderNode<EngineFile>> | null = null;
  /** The walk as listed (the tree and the verdict are built from it). */
  private listed: Promise<readonly EngineEntry[]> | null = null;
  /** Every entry of the walk, every type, in archive order (set with the tree). */
  private entries: readonly EngineEntry[] = [];
  private treeFailure: Error | null = null;
  private closed = false;
  /** Hears how far a long read of the source has come (the open's progress line). */
  progress: ReadProgress | null = null;
  private readonly pending = new Set<(error: Error) => void>();

  private readonly loading: Promise<Remote<EngineService>>;
  /** A gzip-compressed tar listed cleanly: where each header lies in the inflated stream. */
  private ranges: { positions: Float64Array; size: number } | null = null;
  private readonly helpers = new Set<HelperWorker>();
  /** Helpers started while a large gzip stream is listed, ready for its extraction. */
  private spareHelpers: HelperWorker[] = [];
  /** The engine as the session's worker compiled it: helpers start from it. */
  private compiled: WebAssembly.Module | undefined;

  constructor(
    file: ArchiveInput,
    started: StartedWorker,
    private readonly startHelper: ((compiled?: WebAssembly.Module) => StartedWorker) | null = null,
  ) {
    this.file = file;
    this.worker = started.worker;
    this.loading = started.service;
    started.onFailure((error) => this.abandon(error));
  }

  /** Waits for the engine to load, then for the archive's source to be attached. */
  async start(progress?: ReadProgress): Promise<void> {
    const service = await this.guard(this.loading);
    this.service = service;
    // Reads of the source report through `progress` while the worker is busy.
    this.progress = progress ?? null;
    await this.guard(attachSource(service, this.file, new WeakRef(this)));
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

  /**
   * The listing with its verdict, built in the worker (list order, summary, inspection of the
   * walk). A walk the page holds already (a password was asked for first) is judged here.
   */
  async judge(context: VerdictContext): Promise<JudgedListing> {
    if (this.treeFailure) throw this.treeFailure;
    if (this.listed) {
      const entries = await this.getEntries();
      const verdict = judgeListing(entries, { ...context, damage: this.damage });
      return { entries, refs: this.refsOf(entries, verdict.order), verdict };
    }
    if (this.mayUseParts()) void this.startSpareHelpers();
    const answer = this.call((s) => s.listAndJudge(context));
    const listed = answer.then(({ listing }) => this.takeListing(listing));
    this.listed = listed;
    try {
      const [{ verdict }, entries] = await Promise.all([answer, listed]);
      return { entries, refs: this.refsOf(entries, verdict.order), verdict };
    } catch (error) {
      if (this.listed === listed) this.listed = null;
      throw error;
    }
  }

  /** The list's files at these positions of the walk, each under its folder. */
  private refsOf(entries: readonly EngineEntry[], order: Uint32Array): EngineFileRef[] {
    const refs: EngineFileRef[] = new Array(order.length);
    for (let i = 0; i < order.length; i++) {
      const position = order[i]!;
      const entry = entries[position]!;
      refs[i] = { file: new EngineFile(entry, position, this), path: folderPrefixOf(entry.path) };
    }
    return refs;
  }

  /** The walk, listed once; calls that overlap share it. */
  private listWalk(): Promise<readonly EngineEntry[]> {
    if (!this.listed) {
      if (this.mayUseParts()) void this.startSpareHelpers();
      const listed = this.call((s) => s.listFilesPacked()).then((listing) => this.takeListing(listing));
      listed.catch(() => {
        if (this.listed === listed) this.listed = null;
      });
      this.listed = listed;
    }
    return this.listed;
  }

  private takeListing(listing: PackedListing): readonly EngineEntry[] {
    const entries = unpackEntries(listing.entries);
    this.entries = entries;
    this.ranges = listing.ranges ?? null;
    if (!this.ranges || this.ranges.size < rangeExtraction.minBytes) this.dropSpareHelpers();
    this.warnings = listing.warnings.map(decodeName);
    this.damage = listing.damage;
    this.encryptedEntries = entries.some((entry) => entry.encrypted);
    // libarchive decrypts ZIP entries only.
    this.undecryptable = this.encryptedEntries && !listing.format.startsWith("ZIP");
    if (entries.length === 0) refuseEmptyInput(listing.format, nameOfInput(this.file));
    return entries;
  }

  private async buildFileTree(): Promise<FolderNode<EngineFile>> {
    const entries = await this.listWalk();
    try {
      return buildTree(entries, (entry, index) => new EngineFile(entry, index, this));
    } catch (error) {
      // A nameless file spoils the list for good; an engine failure may pass.
      this.treeFailure = error as Error;
      throw error;
    }
  }

  /**
   * The open has taken the listing: the session lets go of its own copy (the files it handed out
   * stay usable). A later `getFilesArray` or `getEntries` walks the archive again.
   */
  releaseListing(): void {
    if (this.treeFailure) return;
    this.tree = null;
    this.listed = null;
    this.entries = [];
  }

  /**
   * One walk that streams the data of the entries at these positions of the header walk, in
   * archive order, a batch at a time. The next batch is asked for while the caller handles one.
   */
  streamEntries(positions: readonly number[]): EntryStream {
    return new EntryStream(this, (s) => s.openEntries(Uint32Array.from(positions)));
  }

  /**
   * Several walks at once over contiguous runs of these positions, each from the resume point
   * before its first entry, each but the first in a worker of its own; null when one walk is
   * best (not a gzip-compressed tar listed cleanly, too small to pay, one core). A part whose
   * walk cannot start falls back to a walk of this session's worker.
   */
  streamParts(positions: readonly number[]): PartReader[] | null {
    const ranges = this.ranges;
    const { parts, minBytes, chunkBytes } = rangeExtraction;
    if (!ranges || this.closed || parts < 2 || ranges.size < minBytes) return null;
    // More runs than walks, each walk taking the next run as it finishes one: a worker that starts
    // late or runs slow on a busy machine takes fewer.
    const runs = Math.min(parts * 3, Math.max(parts, Math.ceil(ranges.size / chunkBytes)));
    const plans = planRanges(positions, ranges.positions, ranges.size, runs);
    if (!plans || plans.length < 2) return null;
    // Every run's resume point asked for at once: later, the session's worker is busy walking.
    const points = this.call((s) => s.resumePoints(Float64Array.from(plans, (plan) => plan.start)));
    points.catch(() => undefined);
    const queue: QueuedRun[] = plans.map((plan, i) => ({
      plan,
      point: points.then((all) => all[i] ?? null),
    }));
    return Array.from({ length: Math.min(parts, plans.length) }, (_, i) => {
      const helper = i > 0 ? (this.spareHelpers.shift() ?? this.newHelper()) : null;
      return new RangeReader(this, queue, helper, () => helper && this.helpers.delete(helper));
    });
  }

  /** A large enough archive that has not been listed yet: parts are worth preparing for. */
  private mayUseParts(): boolean {
    const { parts, minBytes } = rangeExtraction;
    return (
      this.startHelper !== null &&
      parts >= 2 &&
      this.ranges === null &&
      this.spareHelpers.length === 0 &&
      this.file.size >= minBytes / 4
    );
  }

  /**
   * Starts the helpers of an extraction in parts while a gzip stream is listed: loading the
   * engine in a new worker takes a quarter second or more, which would otherwise fall inside the
   * extraction. They are ended when the listing shows parts will not be used.
   */
  private async startSpareHelpers(): Promise<void> {
    // Both asked before the listing, which keeps the worker busy until it ends.
    const answers = [this.call((s) => s.isGzip()), this.call((s) => s.engineModule())] as const;
    const [gzip, compiled] = await Promise.all(answers.map((a) => a.catch(() => null)));
    this.compiled = (compiled as WebAssembly.Module | null) ?? undefined;
    if (gzip !== true || this.closed || !this.mayUseParts()) return;
    for (let i = 1; i < rangeExtraction.parts; i++) {
      const helper = this.newHelper();
      if (!helper) break;
      this.spareHelpers.push(helper);
    }
  }

  /** A helper worker from the compiled engine, its source attached; null when none starts. */
  private newHelper(): HelperWorker | null {
    if (!this.startHelper) return null;
    try {
      const helper = new HelperWorker(this.startHelper(this.compiled), this.file);
      this.helpers.add(helper);
      return helper;
    } catch {
      return null;
    }
  }

  private dropSpareHelpers(): void {
    for (const helper of this.spareHelpers) {
      helper.terminate();
      this.helpers.delete(helper);
    }
    this.spareHelpers = [];
  }

  /** @internal */
  callService<T>(op: (service: Remote<EngineService>) => Promise<T>): Promise<T> {
    return this.call(op);
  }

  get isClosed(): boolean {
    return this.closed;
  }

  /** Ends the worker at once; calls still waiting fail with "Archive already closed". */
  async close(): Promise<void> {
    if (this.closed) return;
    this.closed = true;
    // Whatever still refers to the session (a file handle, a late callback) no longer holds its listing.
    this.tree = null;
    this.listed = null;
    this.entries = [];
    this.warnings = [];
    this.damage = [];
    this.progress = null;
    this.ranges = null;
    for (const helper of this.helpers) helper.terminate();
    this.helpers.clear();
    this.spareHelpers = [];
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

/** A walk over some entries, read a batch at a time; `cancel` ends it in the worker. */
export class EntryStream {
  private id: Promise<number>;
  private readonly ahead: Promise<EntryBatch>[] = [];
  private finished = false;
  /** Buffers of released batches, sent back for the worker to fill again. */
  private readonly spares: ArrayBuffer[] = [];

  constructor(
    private readonly session: StreamCaller,
    open: (service: Remote<EngineService>) => Promise<number>,
  ) {
    this.id = session.callService(open);
    this.id.catch(() => undefined);
  }

  /** The next batch; null once the walk is done. */
  async next(): Promise<EntryBatch | null> {
    if (this.finished) return null;
    const batch = await (this.ahead.shift() ?? this.fetch());
    if (batch.done) {
      this.finished = true;
      // Asked for past the end: they fail quietly.
      this.ahead.length = 0;
    } else {
      // Keep the worker busy while the page writes: it never waits for a request to arrive.
      while (this.ahead.length < batchesAhead) {
        const fetching = this.fetch();
        fetching.catch(() => undefined);
        this.ahead.push(fetching);
      }
    }
    return batch;
  }

  async cancel(): Promise<void> {
    if (this.finished) return;
    this.finished = true;
    const id = await this.id.catch(() => null);
    if (id !== null && !this.session.isClosed)
      await this.session.callService((s) => s.closeEntries(id)).catch(() => undefined);
  }

  /** The caller is done with this batch's bytes: its buffer can carry a later batch. */
  release(batch: { data: Uint8Array }): void {
    const buffer = batch.data.buffer;
    if (!this.finished && buffer instanceof ArrayBuffer && this.spares.length < maxSpares) this.spares.push(buffer);
  }

  private async fetch(): Promise<EntryBatch> {
    const id = await this.id;
    const spare = this.spares.pop();
    return this.session.callService((s) => (spare ? s.readEntries(id, transfer(spare, [spare])) : s.readEntries(id)));
  }
}

/** A run of entries waiting for a walk, with the resume point it starts from. */
interface QueuedRun {
  plan: RangePlan;
  point: Promise<Uint8Array | null>;
}

/**
 * One walk of an extraction split by `streamParts`, in its helper worker (or the session's own):
 * it takes runs of entries from the shared queue one after another, each read from the resume
 * point before its first entry. When a run's walk fails before its first batch (a worker that
 * would not start, a point that would not resume), that run and every later one this reader takes
 * are read by ordinary walks of the session's worker instead.
 */
class RangeReader implements PartReader {
  private stream: EntryStream | null = null;
  private plan: RangePlan | null = null;
  /** The current run's walk has given a batch. */
  private started = false;
  private ended = false;
  private fallen = false;

  constructor(
    private readonly session: ArchiveSession,
    private readonly queue: QueuedRun[],
    private readonly helper: HelperWorker | null,
    private readonly forget: () => void,
  ) {}

  async next(): Promise<EntryBatch | null> {
    for (;;) {
      if (this.ended) return null;
      if (!this.stream) {
        const run = this.queue.shift();
        if (!run) {
          this.end();
          return null;
        }
        this.plan = run.plan;
        this.started = false;
        this.stream = this.fallen ? this.session.streamEntries(run.plan.wanted) : this.open(run);
      }
      let batch: EntryBatch | null;
      try {
        batch = await this.stream.next();
      } catch (error) {
        if (this.started || this.fallen || this.ended || this.session.isClosed) {
          this.end();
          throw error;
        }
        this.fallen = true;
        this.stopHelper();
        this.stream = this.session.streamEntries(this.plan!.wanted);
        continue;
      }
      this.started = true;
      if (batch) return batch;
      this.stream = null;
    }
  }

  async cancel(): Promise<void> {
    await this.stream?.cancel();
    this.end();
  }

  release(batch: { data: Uint8Array }): void {
    this.stream?.release(batch);
  }

  private open({ plan, point: pointOf }: QueuedRun): EntryStream {
    return new EntryStream(this.helper ?? this.session, async (service) => {
      const point = await pointOf;
      if (!point) throw new Error("No resume point for this part of the archive");
      return service.openRange(
        transfer(point, [point.buffer]),
        plan.wanted[0]!,
        Uint32Array.from(plan.wanted),
        Float64Array.from(plan.positions),
      );
    });
  }

  private stopHelper(): void {
    if (!this.helper) return;
    this.helper.terminate();
    this.forget();
  }

  private end(): void {
    if (this.ended) return;
    this.ended = true;
    this.stopHelper();
  }
}

export class EngineFile {
  readonly name: string;
  readonly size: number;
  /** The entry's position in the engine's header walk: what extraction asks for. */
  readonly index: number;
  readonly #session: ArchiveSession;

  constructor(entry: EngineEntry, index: number, session: ArchiveSession) {
    this.name = entry.fileName ?? "";
    this.size = entry.size;
    this.index = index;
    this.#session = session;
  }

  get session(): ArchiveSession {
    return this.#session;
  }

  /** The entry's data, gathered from the stream (preview, single download). */
  async extract(): Promise<File> {
    if (this.#session.isClosed) throw new Error(closedMessage);
    // Held whole in the page: larger entries go to a folder, a chunk at a time.
    if (this.size > singleExtractLimit) throw new Error(tooLargeMessage);
    const stream = this.#session.streamEntries([this.index]);
    const parts: Uint8Array[] = [];
    for (let batch = await stream.next(); batch; batch = await stream.next()) {
      for (const piece of batch.entries) {
        if (piece.index !== this.index) continue;
        if (piece.error !== null) throw new EntryReadError(piece.error, piece.reason ?? "other");
        if (piece.end > piece.start) parts.push(batch.data.subarray(piece.start, piece.end));
      }
    }
    return new File(parts as Uint8Array<ArrayBuffer>[], this.name, { type: "application/octet-stream" });
  }
}

/** A listing and its verdict: the walk, the list's files and what was judged of them. */
export interface JudgedListing {
  entries: readonly EngineEntry[];
  refs: EngineFileRef[];
  verdict: ListingVerdict;
}

/**
 * No entries: a real empty archive (an empty ZIP, an empty tar) lists nothing and opens; a file of
 * no bytes, or of zeros only (which read as an empty tar) under a name that is no tar's, holds no
 * archive at all.
 */
function refuseEmptyInput(format: string, name: string): void {
  if (format === "Empty file") throw new Error("This file is empty: it holds no archive");
  if (format.startsWith("tar") && !/\.(tar(\.[a-z0-9]+)?|t[gbx]z2?|tz|tlz|taz)$/i.test(name))
    throw new Error("This file holds nothing but zero bytes: it is no archive");
}

export interface EngineFileRef {
  file: EngineFile;
  path: string;
}
