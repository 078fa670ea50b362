// One walk of the archive: hands each wanted entry's chunks to its writer, in archive order,
// waiting for room when too many files are open or too many bytes are held.
import {
  CANCELLED,
  fail,
  failureOf,
  halted,
  PENDING,
  report,
  roomFor,
  drop,
  wakeJob,
  type EntryJob,
  type HeldBatch,
  type WriteRun,
} from "./run";
import type { EntryPiece, EntryReader } from "./types";
import { batchable, takeSmall, writeBatch, type SmallFile } from "./smallFiles";
import { failLate, startJob } from "./writeFile";

/** The entry whose chunks are arriving now on one walk. */
type Current = { index: number; job: EntryJob } | null;

/** Reads one walk to its end, handing each entry's chunks to its writer. */
export async function consumeWalk(run: WriteRun, reader: EntryReader): Promise<void> {
  let current: Current = null;
  // Whole small entries of the batch at hand, written together once it has been read.
  const small: SmallFile[] = [];
  try {
    for (let batch = await reader.next(); batch; batch = await reader.next()) {
      const held: HeldBatch = { batch, users: 1 };
      run.heldBytes += batch.data.byteLength;
      for (const piece of batch.entries) {
        if (halted(run)) break;
        const next = await takePiece(run, reader, held, piece, current, small);
        if (next === "halt") {
          current = null;
          break;
        }
        current = next;
      }
      writeBatch(run, small.splice(0));
      drop(run, held, reader);
      if (halted(run)) break;
      await roomFor(run, () => run.heldBytes <= run.maxHeldBytes);
    }
  } catch (error) {
    run.walkFailure ??= failureOf(error, (error as { reason?: unknown } | null)?.reason);
    console.warn(`extract: the walk stopped: ${String(error)}`);
    run.nudge();
  } finally {
    writeBatch(run, small.splice(0));
    // This walk is over: its entry still waiting for data never gets it.
    if (current && !current.job.ended && current.job.failure === null) {
      current.job.failure = run.signal?.aborted
        ? CANCELLED
        : (run.walkFailure ?? { text: "The entry's data ended early", reason: "damaged" });
      wakeJob(current.job);
    }
  }
}

/** One piece of a batch: starts, feeds or ends an entry's writer. Gives the entry now arriving. */
async function takePiece(
  run: WriteRun,
  reader: EntryReader,
  held: HeldBatch,
  piece: EntryPiece,
  current: Current,
  small: SmallFile[],
): Promise<Current | "halt"> {
  const ordinal = run.plan.byIndex.get(piece.index);
  if (ordinal === undefined) return current;
  const path = run.plan.wanted[ordinal]!.item.entry.path;
  if (piece.error !== null && current?.index !== piece.index && run.standing[ordinal] !== PENDING) {
    // A check over the entry's whole data, failed after its end.
    await failLate(run, ordinal, failureOf(piece.error, piece.reason));
    return current;
  }
  if (piece.stored && piece.error === null) {
    // Whole and as it lies in the archive: its writer copies it from there.
    await roomFor(run, () => run.running.size < run.maxOpenFiles);
    if (halted(run)) return "halt";
    const job = startJob(run, ordinal, null, { bytes: piece.stored, address: reader.archiveAddress ?? "" });
    job.ended = true;
    wakeJob(job);
    return null;
  }
  if (piece.first && current?.index !== piece.index) {
    current = null;
    if (piece.error !== null) {
      console.warn(`extract: failed ${path}: ${piece.error}`);
      fail(run, ordinal, failureOf(piece.error, piece.reason).reason);
      report(run);
      return current;
    }
    if (piece.last && batchable(run, piece)) {
      small.push(takeSmall(run, reader, held, ordinal, piece));
      return null;
    }
    await roomFor(run, () => run.running.size < run.maxOpenFiles);
    if (halted(run)) return "halt";
    current = { index: piece.index, job: startJob(run, ordinal) };
  }
  if (current?.index !== piece.index) return current;
  const job = current.job;
  if (piece.error !== null) {
    job.failure ??= failureOf(piece.error, piece.reason);
    current = null;
  } else {
    if (piece.end > piece.start && !job.done) {
      held.users += 1;
      job.chunks.push({ bytes: held.batch.data.subarray(piece.start, piece.end), held, reader });
    }
    if (piece.last) {
      job.ended = true;
      current = null;
    }
  }
  wakeJob(job);
  return current;
}
