// One walk over some entries in the engine's worker, read a batch at a time.
import { transfer, type Remote } from "comlink";
import type { EngineService } from "./service";
import type { ReadAhead } from "./readAhead";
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
  private readonly asked: Promise<EntryBatch>[] = [];
  private finished = false;
  /** Buffers of released batches, sent back for the worker to fill again. */
  private readonly spares: ArrayBuffer[] = [];
  /** Where the walk's reads of the archive had got to at the last batch. */
  private readEnd = 0;

  constructor(
    private readonly session: StreamCaller,
    open: (service: Remote<EngineService>) => Promise<number>,
    private readonly ahead: ReadAhead | null = null,
    /** Where `stored` pieces are copied from (the archive's ranged address). */
    readonly archiveAddress: string | null = null,
  ) {
    this.id = session.callService(open);
    this.id.catch(() => undefined);
  }

  /** The next batch; null once the walk is done. */
  async next(): Promise<EntryBatch | null> {
    if (this.finished) return null;
    const batch = await (this.asked.shift() ?? this.fetch());
    if (batch.readEnd !== undefined) this.readEnd = batch.readEnd;
    // The walk passed over stored entries' bytes: reading them ahead would be wasted.
    for (const piece of batch.entries) if (piece.stored) this.ahead?.skip(piece.stored.offset + piece.stored.size);
    if (batch.done) {
      this.finished = true;
      // Asked for past the end: they fail quietly.
      this.asked.length = 0;
    } else {
      // Keep the worker busy while the page writes: it never waits for a request to arrive.
      while (this.asked.length < batchesAhead) {
        const fetching = this.fetch();
        fetching.catch(() => undefined);
        this.asked.push(fetching);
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
    const ahead = this.ahead?.next(this.readEnd);
    return this.session.callService((s) =>
      s.readEntries(
        id,
        spare ? transfer(spare, [spare]) : undefined,
        ahead ? transfer(ahead, [ahead.bytes.buffer]) : undefined,
      ),
    );
  }
}
