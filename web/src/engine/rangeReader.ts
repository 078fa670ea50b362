// An extraction split into several walks at once, over runs of a gzip-compressed tar's entries.
import { transfer } from "comlink";
import type { EntryBatch } from "./wire";
import type { RangePlan } from "./ranges";
import { EntryStream, type PartReader, type StreamCaller } from "./entryStream";
import type { HelperWorker } from "./helperWorker";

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

/** What a part's walk needs of its session: its worker, and ordinary walks when a part falls back. */
export interface RangeSession extends StreamCaller {
  streamEntries(positions: readonly number[]): EntryStream;
}

/** A run of entries waiting for a walk, with the resume point it starts from. */
export interface QueuedRun {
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
export class RangeReader implements PartReader {
  private stream: EntryStream | null = null;
  private plan: RangePlan | null = null;
  /** The current run's walk has given a batch. */
  private started = false;
  private ended = false;
  private fallen = false;

  constructor(
    private readonly session: RangeSession,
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
