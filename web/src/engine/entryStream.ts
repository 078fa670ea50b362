// One walk over some entries in the engine's worker, read a batch at a time.
import { transfer, type Remote } from "comlink";
import type { EngineService } from "./service";
import type { EntryBatch } from "./wire";

/** Batch buffers kept for reuse: a few cover the batches in flight. */
const maxSpares = 4;
/** Batches asked for ahead of the caller: the worker starts the next one as it hands one over. */
const batchesAhead = 2;

/** One walk of an extraction's parts, read a batch at a time. */
export interface PartReader {
  next(): Promise<EntryBatch | null>;
  cancel(): Promise<void>;
  release(batch: { data: Uint8Array }): void;
}

/** What an entry stream calls through: a session's worker, or a helper worker of its extraction. */
export interface StreamCaller {
  callService<T>(op: (service: Remote<EngineService>) => Promise<T>): Promise<T>;
  readonly isClosed: boolean;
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
