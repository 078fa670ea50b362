// The session of one opened archive in its worker, reached over comlink, and its files.
import { proxy, type Remote } from "comlink";
import { decodeName, EntryReadError, unpackEntries, type EngineEntry } from "./entry";
import type { EngineService } from "./service";
import type { PackedListing, ReadProgress } from "./wire";
import type { TarTail } from "../core/outsideData";
import { isRangedArchive, nameOfInput, type ArchiveInput } from "./source";
import type { StreamOptions } from "./contract";
import { buildTree, flattenTree, type FolderNode } from "./tree";
import { planRanges } from "./ranges";
import { folderPrefixOf, judgeListing, type ListingVerdict, type VerdictContext } from "./verdict";
import { closedMessage, type EngineWorker, type StartedWorker } from "./workerStart";
import { EntryStream, type PartReader } from "./entryStream";
import { HelperWorker } from "./helperWorker";
import { readAheadOf } from "./readAhead";
import { rangeExtraction, RangeReader, type QueuedRun } from "./rangeReader";

/** The most one entry may hold to be extracted whole into the page's memory. */
export const singleExtractLimit = 2 ** 31 - 1;
/** Stored entries from this size on are copied from the archive in place; smaller ones come in batches. */
const storedCopyFrom = 1 << 20;
const tooLargeMessage = "This entry is too large to hold in memory: extract it to a folder instead";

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

/**
 * A callback for the worker to send the listing through, and the listing once sent. The callback
 * keeps nothing once called: its channel may outlive the session.
 */
function listingCallback(): { callback: (listing: PackedListing) => void; listing: Promise<PackedListing> } {
  const holder: { deliver: ((listing: PackedListing) => void) | null } = { deliver: null };
  const listing = new Promise<PackedListing>((resolve) => (holder.deliver = resolve));
  const callback = proxy((sent: PackedListing) => {
    const deliver = holder.deliver;
    holder.deliver = null;
    deliver?.(sent);
  });
  return { callback, listing };
}

/** A directory judged beside the listing: put into the listing's verdict, then let go. */
interface AsideJudge {
  into(verdict: ListingVerdict): Promise<void>;
  end(): void;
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
  /** A tar with more than zeros after its end marker: what is there (null when nothing is). */
  afterEnd: TarTail | null = null;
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
  /** The archive's own directory, judged by a helper while this worker lists (see `judgeDirectoryAside`). */
  private directoryJudge: AsideJudge | null = null;

  constructor(
    file: ArchiveInput,
    started: StartedWorker,
    private readonly startHelper: ((compiled?: WebAssembly.Module) => StartedWorker) | null = null,
    /** Hears each call to the worker start; what it answers hears the call end, once. */
    private readonly onCall: (() => () => void) | null = null,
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
   * `askEncryption`: judged with the engine's own answer on encrypted data instead of
   * `context.encrypted`, and that answer handed back (see `EngineService.listAndJudge`).
   */
  async judge(context: VerdictContext, askEncryption = false): Promise<JudgedListing> {
    if (this.treeFailure) throw this.treeFailure;
    const aside = context.judgeDirectory ? this.directoryJudge : null;
    this.directoryJudge = null;
    try {
      if (this.listed) {
        const encrypted = askEncryption ? await this.hasEncryptedData() : undefined;
        if (encrypted !== undefined) context = { ...context, encrypted: encrypted === true };
        const entries = await this.getEntries();
        const verdict = judgeListing(entries, { ...context, damage: this.damage, afterEnd: this.afterEnd });
        if (aside) await aside.into(verdict);
        return { entries, refs: this.refsOf(entries, verdict.order), verdict, encrypted };
      }
      if (this.mayUseParts()) void this.startSpareHelpers();
      // The listing comes ahead of the verdict: it is unpacked here while the worker judges.
      const early = listingCallback();
      const judging = aside ? { ...context, judgeDirectory: false } : context;
      const answer = this.call((s) => s.listAndJudge(judging, early.callback, askEncryption));
      const listed = Promise.race([early.listing, answer.then(({ listing }) => listing ?? early.listing)]).then(
        (listing) => this.takeListing(listing),
      );
      this.listed = listed;
      try {
        const [{ verdict, encrypted }, entries] = await Promise.all([answer, listed]);
        if (aside) await aside.into(verdict);
        return { entries, refs: this.refsOf(entries, verdict.order), verdict, encrypted };
      } catch (error) {
        if (this.listed === listed) this.listed = null;
        throw error;
      }
    } finally {
      aside?.end();
    }
  }

  /**
   * Starts judging the archive's own ZIP directory, and the bytes outside its entries, in a helper
   * worker while this session's worker lists: `judge` asked to judge the directory takes it.
   * Without a helper, `judge` does it all in this session's worker, as before.
   */
  judgeDirectoryAside(context: Pick<VerdictContext, "name" | "physicalSize">): void {
    if (this.directoryJudge || this.closed || this.listed) return;
    const helper = this.newHelper();
    if (!helper) return;
    const ended = () => {
      helper.terminate();
      this.helpers.delete(helper);
    };
    // A helper that fails hands the work back to this session's worker.
    const answer = helper
      .callService((s) => s.judgeDirectory(context))
      .catch(() => {
        ended();
        return this.call((s) => s.judgeDirectory(context));
      });
    answer.catch(() => undefined);
    this.directoryJudge = {
      into: async (verdict) => {
        const judged = await answer;
        verdict.directory = judged.directory;
        verdict.outside = judged.outside;
      },
      end: ended,
    };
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
    this.afterEnd = listing.afterEnd ?? null;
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
  streamEntries(positions: readonly number[], options: StreamOptions = {}): EntryStream {
    const ahead = readAheadOf(this.file);
    // Large stored entries are then copied by the window's folder layer, straight from the file.
    const address = options.stored && ahead?.inPlace() && isRangedArchive(this.file) ? this.file.url : null;
    const storedFrom = address ? storedCopyFrom : 0;
    return new EntryStream(this, (s) => s.openEntries(Uint32Array.from(positions), storedFrom), ahead, address);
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
    this.afterEnd = null;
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
    const ended = this.onCall?.();
    return new Promise<T>((resolve, reject) => {
      const settle = (error: Error) => {
        ended?.();
        reject(error);
      };
      this.pending.add(settle);
      promise.then(
        (value) => {
          ended?.();
          this.pending.delete(settle);
          resolve(value);
        },
        (error) => {
          ended?.();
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
  /** The engine's answer on encrypted data, when `judge` asked for it. */
  encrypted?: boolean | null;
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
