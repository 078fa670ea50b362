// The record of one write run and the small steps over it: where each entry stands, the bytes
// held for writers, who waits for room, and what the caller is told.
import { classifyFailure, type FailureReason } from "../outcomes";
import type { FileClaim, RunNames } from "../runNames";
import type { PlacedFile } from "./openFile";
import type { WritePlan } from "./plan";
import type { EntryBatchLike, EntryReader, ExtractableItem, StoredBytes, WriteProgress, WriteResult } from "./types";

/** Marks an entry given up because the run was cancelled, not because of the entry. */
export const CANCELLED = Symbol("cancelled");

/** Why an entry failed: its text and its kind. */
export type Failure = { text: string; reason: FailureReason };
/** Why an entry was given up: the run was cancelled, or the entry failed. */
export type Stop = typeof CANCELLED | Failure;

// Where each wanted entry stands.
export const PENDING = 0;
export const WRITING = 1;
export const WRITTEN = 2;
export const FAILED = 3;

/** Failures kept by name; the rest are only counted. */
const MAX_FAILURE_RECORDS = 5000;
/** Files written lately, kept by place: a check that fails after a file's end takes that file away. */
const MAX_RECENT_FILES = 65536;
/** Files being written at once, and the batch bytes held for them: writes overlap, memory stays flat. */
const MAX_OPEN_FILES = 16;
const MAX_HELD_BYTES = 32 * 1024 * 1024;

/** A batch as long as any of its bytes wait to be written. */
export interface HeldBatch {
  batch: EntryBatchLike;
  users: number;
}

/** One entry being written: its chunks queue up until its writer takes them. */
export interface EntryJob {
  ordinal: number;
  path: string;
  segments: readonly string[];
  chunks: { bytes: Uint8Array; held: HeldBatch; reader: EntryReader }[];
  /** Every chunk has arrived. */
  ended: boolean;
  /** Why the entry cannot be finished (its data failed, or the walk stopped before its end). */
  failure: Stop | null;
  wake: (() => void) | null;
  /** Its writer has ended: later chunks have nowhere to go. */
  done: boolean;
  /** A name claimed for it already, to be tried first. */
  claim: FileClaim | null;
  /** Its bytes are copied from the archive (at this address) by the folder, not sent as chunks. */
  stored: { bytes: StoredBytes; address: string } | null;
}

export interface WriteRun<T extends ExtractableItem = ExtractableItem> {
  plan: WritePlan<T>;
  names: RunNames;
  signal: AbortSignal | undefined;
  progress: (state: WriteProgress) => void;
  state: WriteProgress;
  result: WriteResult<T>;
  /** Where each entry of `plan.wanted` stands. */
  standing: Uint8Array;
  /** Files written lately by place in `plan.wanted`, oldest first. */
  recent: Map<number, PlacedFile>;
  /** Whole small entries handed to a batch write and not yet written, by place in `plan.wanted`. */
  batched: Map<number, { failure: Stop | null }>;
  /** Batch writes under way. */
  batches: Set<Promise<void>>;
  /** The writers running, and their jobs by place in `plan.wanted`. */
  running: Map<EntryJob, Promise<void>>;
  jobs: Map<number, EntryJob>;
  maxOpenFiles: number;
  /** The target writes many small new files in one call. */
  batchWrites: boolean;
  maxHeldBytes: number;
  heldBytes: number;
  /** A walk that failed stops the others; why it failed. */
  walkFailure: Failure | null;
  /** The walks wait here for room (fewer open files, fewer held bytes), a cancel or a failure. */
  waiting: (() => void)[];
  /** Wakes everything waiting: bound once, so it can be given to the abort signal and taken back. */
  nudge: () => void;
}

export function newRun<T extends ExtractableItem>(
  plan: WritePlan<T>,
  names: RunNames,
  walks: number,
  progress: (state: WriteProgress) => void,
  signal: AbortSignal | undefined,
): WriteRun<T> {
  const waiting: (() => void)[] = [];
  return {
    plan,
    names,
    signal,
    progress,
    state: { files: 0, failed: 0, totalFiles: plan.totalFiles, bytes: 0, totalBytes: plan.totalBytes },
    result: emptyResult(plan.unwritable),
    standing: new Uint8Array(plan.wanted.length),
    recent: new Map(),
    batched: new Map(),
    batches: new Set(),
    running: new Map(),
    jobs: new Map(),
    maxOpenFiles: MAX_OPEN_FILES * walks,
    batchWrites: false,
    maxHeldBytes: MAX_HELD_BYTES * walks,
    heldBytes: 0,
    walkFailure: null,
    waiting,
    nudge: () => {
      for (const wake of waiting.splice(0)) wake();
    },
  };
}

export function emptyResult<T extends ExtractableItem>(unwritable: T[]): WriteResult<T> {
  return { written: 0, failed: [], failedCount: 0, unwritable, cancelled: false, stopped: null };
}

export function isFailure(value: unknown): value is Failure {
  return typeof value === "object" && value !== null && "text" in value && "reason" in value;
}

export function failureOf(text: unknown, reason?: unknown): Failure {
  return { text: text instanceof Error ? text.message : String(text), reason: classifyFailure(text, reason) };
}

export function halted(run: WriteRun): boolean {
  return run.walkFailure !== null || (run.signal?.aborted ?? false);
}

export async function roomFor(run: WriteRun, fits: () => boolean): Promise<void> {
  while (!fits() && !halted(run)) await new Promise<void>((resolve) => run.waiting.push(resolve));
}

export function wakeJob(job: EntryJob): void {
  const wake = job.wake;
  job.wake = null;
  wake?.();
}

/** One user of the batch is done with it: the last one gives its bytes back. */
export function drop(run: WriteRun, held: HeldBatch, reader: EntryReader): void {
  if (--held.users > 0) return;
  run.heldBytes -= held.batch.data.byteLength;
  reader.release?.(held.batch);
  run.nudge();
}

export function report(run: WriteRun): void {
  try {
    run.progress({ ...run.state });
  } catch (error) {
    console.error("extract: progress:", error);
  }
}

/** Gives the entry up with its reason (once), taking back a count of it as written. */
export function fail(run: WriteRun, ordinal: number, reason: FailureReason): void {
  if (run.standing[ordinal] === FAILED) return;
  if (run.standing[ordinal] === WRITTEN) run.state.files -= 1;
  run.standing[ordinal] = FAILED;
  run.state.failed += 1;
  if (run.result.failed.length < MAX_FAILURE_RECORDS)
    run.result.failed.push({ path: run.plan.wanted[ordinal]!.item.entry.path, reason });
}

/** The entry's file was closed whole: kept a while in case a later check fails it. */
export function markWritten(run: WriteRun, ordinal: number, file: PlacedFile): void {
  run.standing[ordinal] = WRITTEN;
  run.recent.set(ordinal, file);
  if (run.recent.size > MAX_RECENT_FILES) run.recent.delete(run.recent.keys().next().value!);
  run.state.files += 1;
  report(run);
}
