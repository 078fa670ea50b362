// Whole small entries written many at a time where the folder offers it (the desktop window):
// thousands of files a second cost one folder call per batch instead of several per file. Names
// are still claimed one by one in archive order; a file whose name was taken meanwhile, or whose
// folder cannot take a batch, goes the ordinary way, one writer per file.
import { claimFile, markFilled, type FileClaim } from "../runNames";
import { NAME_TAKEN, removeFile } from "./openFile";
import {
  CANCELLED,
  drop,
  fail,
  halted,
  markWritten,
  PENDING,
  report,
  WRITING,
  type HeldBatch,
  type Stop,
  type WriteRun,
} from "./run";
import type { EntryPiece, EntryReader } from "./types";
import { giveUp, startJob } from "./writeFile";

/** Entries up to this size are batched when their data comes whole in one piece. */
const MAX_SMALL_BYTES = 1 << 20;

/** A folder that writes many new files in one call (not of the standard interface). */
interface BatchFolder extends FileSystemDirectoryHandle {
  writeNewFiles(files: { name: string; data: Uint8Array }[]): Promise<(Error | null)[]>;
}

/** A whole small entry waiting for its batch, holding its bytes and its claimed name. */
export interface SmallFile {
  ordinal: number;
  bytes: Uint8Array;
  held: HeldBatch;
  reader: EntryReader;
  claim: Promise<FileClaim>;
  /** The claim has settled. */
  ready: { settled: boolean };
  /** A late failure of its data, set while it waits. */
  state: { failure: Stop | null };
}

export function offersBatches(folder: FileSystemDirectoryHandle): boolean {
  return typeof (folder as Partial<BatchFolder>).writeNewFiles === "function";
}

/** The piece holds a whole entry that a batch can take. */
export function batchable(run: WriteRun, piece: EntryPiece): boolean {
  return run.batchWrites && piece.first && piece.last && piece.end - piece.start <= MAX_SMALL_BYTES;
}

/** Takes the whole entry into the batch: its name is claimed now, in archive order. */
export function takeSmall(
  run: WriteRun,
  reader: EntryReader,
  held: HeldBatch,
  ordinal: number,
  piece: EntryPiece,
): SmallFile {
  held.users += 1;
  run.standing[ordinal] = WRITING;
  const claim = claimFile(run.names, run.plan.wanted[ordinal]!.segments);
  const ready = { settled: false };
  claim.then(
    () => (ready.settled = true),
    () => (ready.settled = true),
  );
  const state: SmallFile["state"] = { failure: null };
  run.batched.set(ordinal, state);
  return { ordinal, bytes: held.batch.data.subarray(piece.start, piece.end), held, reader, claim, ready, state };
}

/** Starts writing the batch; the walk goes on meanwhile (its bytes stay held until written). */
export function writeBatch(run: WriteRun, files: SmallFile[]): void {
  if (files.length === 0) return;
  const writing = writeFiles(run, files).finally(() => run.batches.delete(writing));
  run.batches.add(writing);
}

const settledCount = (files: SmallFile[]) => files.filter((file) => file.ready.settled).length;

async function writeFiles(run: WriteRun, files: SmallFile[]): Promise<void> {
  // Let the claims come while they can: one may wait for an earlier file of this very batch to
  // be created (names that meet on some disk), which happens only once that file is written.
  for (let seen = -1; settledCount(files) !== seen;) {
    seen = settledCount(files);
    if (seen === files.length) break;
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
  // Runs of files that share a folder, in order; an unsettled claim ends the run before it.
  let start = 0;
  while (start < files.length) {
    const first = await settle(files[start]!.claim);
    let end = start + 1;
    const claims = [first];
    if (first.status === "fulfilled") {
      while (end < files.length && files[end]!.ready.settled) {
        const next = await settle(files[end]!.claim);
        if (next.status !== "fulfilled" || next.value.folder !== first.value.folder) break;
        claims.push(next);
        end++;
      }
    }
    await writeRun(run, files.slice(start, end), claims);
    start = end;
  }
}

function settle<T>(promise: Promise<T>): Promise<PromiseSettledResult<T>> {
  return promise.then(
    (value) => ({ status: "fulfilled", value }),
    (reason: unknown) => ({ status: "rejected", reason }),
  );
}

async function writeRun(run: WriteRun, files: SmallFile[], claims: PromiseSettledResult<FileClaim>[]): Promise<void> {
  const first = claims[0]!;
  if (first.status === "rejected") {
    // The folder could not be made (or a file holds its name).
    finishOne(run, files[0]!, () => {
      giveUp(run, jobOf(run, files[0]!), first.reason);
      return false;
    });
    return;
  }
  const claimed = claims.map((c) => (c as PromiseFulfilledResult<FileClaim>).value);
  const folder = first.value.folder;
  let answers: (Error | null)[] | null = null;
  let error: unknown = null;
  if (!halted(run) && offersBatches(folder)) {
    try {
      answers = await (folder as BatchFolder).writeNewFiles(
        files.map((file, i) => ({ name: claimed[i]!.name, data: file.bytes })),
      );
    } catch (thrown) {
      error = thrown;
    }
  }
  for (const [i, file] of files.entries()) {
    const claim = claimed[i]!;
    claim.created();
    const answer = answers ? answers[i] : error;
    finishOne(run, file, () => {
      if (answers === null && error === null) {
        if (!halted(run)) return goAlone(run, file, claim);
        run.standing[file.ordinal] = PENDING;
        return false;
      }
      // Taken meanwhile: its own writer tries the next free name.
      if (answer instanceof DOMException && NAME_TAKEN.has(answer.name)) return goAlone(run, file, claim);
      if (answer) {
        giveUp(run, jobOf(run, file), answer);
        return false;
      }
      const placed = { folder: claim.folder, name: claim.name, place: claim.place };
      run.state.bytes += file.bytes.length;
      if (file.state.failure !== null) {
        void removeFile(placed);
        const stop = file.state.failure;
        if (stop === CANCELLED) run.standing[file.ordinal] = PENDING;
        else fail(run, file.ordinal, stop.reason);
        report(run);
        return false;
      }
      markFilled(claim.place);
      markWritten(run, file.ordinal, placed);
      return false;
    });
  }
}

/** Settles one file of the batch and lets its bytes go, unless `settle` handed them on. */
function finishOne(run: WriteRun, file: SmallFile, settle: () => boolean): void {
  run.batched.delete(file.ordinal);
  if (!settle()) drop(run, file.held, file.reader);
}

/** The entry goes the ordinary way, from its claimed name: a writer of its own takes its bytes. */
function goAlone(run: WriteRun, file: SmallFile, claim: FileClaim): boolean {
  const job = startJob(run, file.ordinal, claim);
  if (file.state.failure !== null) job.failure = file.state.failure;
  job.chunks.push({ bytes: file.bytes, held: file.held, reader: file.reader });
  job.ended = true;
  return true;
}

/** A stand-in job for `giveUp`, which reads only its place and path. */
function jobOf(run: WriteRun, file: SmallFile): Parameters<typeof giveUp>[1] {
  return {
    ordinal: file.ordinal,
    path: run.plan.wanted[file.ordinal]!.item.entry.path,
    segments: [],
    chunks: [],
    ended: true,
    failure: null,
    wake: null,
    done: true,
    claim: null,
    stored: null,
  };
}
