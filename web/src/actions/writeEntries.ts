// Writes archive entries into a chosen folder through the File System Access interface, never
// outside it and never over anything that is already there. The data comes from one walk of the
// archive in archive order, a chunk at a time: no entry is held whole, whatever its size. Several
// files are written at once (each one's chunks in order), so the interface's per-file round
// trips overlap; names are still decided in archive order. The steps live under ./write/.
import { removeEmptyFolders, runNames } from "./runNames";
import { pathsMeet, planWrite, type WritePlan } from "./write/plan";
import { CANCELLED, emptyResult, fail, halted, PENDING, report, wakeJob, type WriteRun, newRun } from "./write/run";
import type { EntryReader, EntrySource, ExtractableItem, WriteProgress, WriteResult } from "./write/types";
import { offersBatches } from "./write/smallFiles";
import { consumeWalk } from "./write/walk";
import { offersCopies } from "./write/writeFile";

export { isWritablePath, pathsMeet, writtenSegments } from "./write/plan";
export type {
  EntryBatchLike,
  EntryPiece,
  EntryReader,
  EntrySource,
  ExtractableItem,
  WriteProgress,
  WriteResult,
} from "./write/types";

/**
 * Writes every item that is not blocked into `target`, in archive order. An item that cannot be
 * written is given up with its reason and the run goes on; a file whose data fails a check, even
 * after its end, is taken away. When `signal` aborts, the files being written are taken away and
 * the run ends: what is left are whole files only. Folders the run made and left empty are taken
 * away. `targetIsNew` says the caller has just made `target`, so it holds nothing that a name
 * could meet.
 */
export async function writeEntries<T extends ExtractableItem>(
  target: FileSystemDirectoryHandle,
  items: readonly T[],
  source: EntrySource,
  progress: (state: WriteProgress) => void,
  signal?: AbortSignal,
  targetIsNew = false,
): Promise<WriteResult<T>> {
  const plan = planWrite(items);
  if (plan.wanted.length === 0) return emptyResult(plan.unwritable);
  const readers = openWalks(plan, source, offersCopies(target));
  const run = newRun(plan, runNames(target, targetIsNew), readers.length, progress, signal);
  run.batchWrites = offersBatches(target);
  signal?.addEventListener("abort", run.nudge);
  try {
    await Promise.all(readers.map((reader) => consumeWalk(run, reader)));
  } finally {
    await endWalks(run, readers);
  }
  return finish(run);
}

/** Several walks at once where the source offers them and no two of their names could meet. */
function openWalks(plan: WritePlan<ExtractableItem>, source: EntrySource, copies: boolean): EntryReader[] {
  const positions = [...plan.byIndex.keys()];
  const parts =
    source.streamParts && !pathsMeet(plan.wanted.map((w) => w.segments)) ? source.streamParts(positions) : null;
  return parts && parts.length > 0 ? parts : [source.streamEntries(positions, { stored: copies })];
}

/** The walks are over (done, cancelled or failed): an entry still waiting for data never gets it. */
async function endWalks(run: WriteRun, readers: readonly EntryReader[]): Promise<void> {
  // Batches end on their own; an entry one hands to a writer of its own is waited for below.
  while (run.batches.size > 0) await Promise.all(run.batches);
  for (const job of run.running.keys()) {
    if (!job.ended && job.failure === null)
      job.failure = run.signal?.aborted ? CANCELLED : (run.walkFailure ?? CANCELLED);
    wakeJob(job);
  }
  await Promise.all(run.running.values());
  run.signal?.removeEventListener("abort", run.nudge);
  if (halted(run)) await Promise.all(readers.map((reader) => reader.cancel().catch(() => undefined)));
}

/** Counts what the walks never reached, takes away the folders left empty, and tells the caller. */
async function finish<T extends ExtractableItem>(run: WriteRun<T>): Promise<WriteResult<T>> {
  const { result, state } = run;
  result.cancelled = run.signal?.aborted ?? false;
  if (!result.cancelled) {
    // Entries the walks never reached: the walk stopped first, or the archive had no such entry.
    const why = run.walkFailure?.reason ?? "other";
    for (let ordinal = 0; ordinal < run.plan.wanted.length; ordinal++)
      if (run.standing[ordinal] === PENDING) fail(run, ordinal, why);
    result.stopped = run.walkFailure?.reason ?? null;
  }
  await removeEmptyFolders(run.names);
  result.written = state.files;
  result.failedCount = state.failed;
  report(run);
  return result;
}
