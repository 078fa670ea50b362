// One entry's writer: opens its file, writes its chunks as they come, then keeps the file whole
// or takes it away. Also the late failure of a file already written.
import { markFilled, type FileClaim } from "../runNames";
import { discard, openEntryFile, removeFile, type OpenFile } from "./openFile";
import {
  CANCELLED,
  drop,
  fail,
  failureOf,
  isFailure,
  markWritten,
  PENDING,
  report,
  wakeJob,
  WRITING,
  WRITTEN,
  type EntryJob,
  type Failure,
  type WriteRun,
} from "./run";

/** Writes the job's chunks to a new file until its entry ends, fails, or the run is cancelled. */
export async function writeFile(run: WriteRun, job: EntryJob): Promise<void> {
  let file: OpenFile | null = null;
  run.standing[job.ordinal] = WRITING;
  try {
    file = await openEntryFile(run.names, job.segments, job.claim);
    if (job.stored) await copyStored(run, job, job.stored, file);
    else await writeChunks(run, job, file);
    await file.stream.close();
    // A check that failed while the file was being closed.
    if (job.failure !== null) {
      await removeFile(file);
      throw job.failure;
    }
    markFilled(file.place);
    const written = file;
    file = null;
    markWritten(run, job.ordinal, written);
  } catch (error) {
    if (file) await discard(file);
    giveUp(run, job, error);
  } finally {
    endJob(run, job);
  }
}

/** Each chunk in order, waiting for the next until the entry's last one has been written. */
async function writeChunks(run: WriteRun, job: EntryJob, file: OpenFile): Promise<void> {
  for (;;) {
    if (run.signal?.aborted) throw CANCELLED;
    if (job.failure !== null) throw job.failure;
    const chunk = job.chunks.shift();
    if (chunk) {
      try {
        await file.stream.write(chunk.bytes as Uint8Array<ArrayBuffer>);
      } finally {
        drop(run, chunk.held, chunk.reader);
      }
      run.state.bytes += chunk.bytes.length;
      report(run);
      continue;
    }
    if (job.ended) return;
    await new Promise<void>((resolve) => (job.wake = resolve));
  }
}

/** A stream that copies from an archive in place (the desktop window's folders). */
interface CopyingStream extends FileSystemWritableFileStream {
  copyFromArchive(address: string, offset: number, length: number, crc: number): Promise<number>;
}

/** The folder copies bytes of the archive it was handed straight into its files. */
export function offersCopies(folder: FileSystemDirectoryHandle): boolean {
  return (folder as { copiesFromArchives?: unknown }).copiesFromArchives === true;
}

/** A part of a stored entry copied per call: a cancel or a failure is seen between parts. */
const COPY_PART = 16 << 20;

/** Copies a stored entry from the archive into its file, then checks the bytes against their CRC. */
async function copyStored(
  run: WriteRun,
  job: EntryJob,
  { bytes: { offset, size, crc: expected }, address }: NonNullable<EntryJob["stored"]>,
  file: OpenFile,
): Promise<void> {
  const stream = file.stream as CopyingStream;
  let crc = 0;
  for (let at = 0; at < size; at += COPY_PART) {
    if (run.signal?.aborted) throw CANCELLED;
    if (job.failure !== null) throw job.failure;
    const length = Math.min(COPY_PART, size - at);
    try {
      crc = await stream.copyFromArchive(address, offset + at, length, crc);
    } catch (error) {
      // The archive, not the folder: it changed or went away since it was opened.
      if (error instanceof DOMException && error.name === "NotReadableError")
        throw failureOf(`Cannot read the entry's data: ${error.message}`);
      throw error;
    }
    run.state.bytes += length;
    report(run);
  }
  if (crc >>> 0 !== expected >>> 0) {
    const hex = (n: number) => `0x${(n >>> 0).toString(16)}`;
    throw failureOf(`ZIP bad CRC: ${hex(crc)} should be ${hex(expected)}`, "damaged");
  }
}

/** A writer for the entry, started at once; its chunks follow as they arrive. */
export function startJob(
  run: WriteRun,
  ordinal: number,
  claim: FileClaim | null = null,
  stored: EntryJob["stored"] = null,
): EntryJob {
  const { item, segments } = run.plan.wanted[ordinal]!;
  const job: EntryJob = {
    ordinal,
    path: item.entry.path,
    segments,
    chunks: [],
    ended: false,
    failure: null,
    wake: null,
    done: false,
    claim,
    stored,
  };
  run.jobs.set(ordinal, job);
  run.running.set(job, writeFile(run, job));
  return job;
}

/** A cancelled entry waits to be counted at the end; any other stop fails it. */
export function giveUp(run: WriteRun, job: EntryJob, error: unknown): void {
  if (error === CANCELLED) {
    run.standing[job.ordinal] = PENDING;
    return;
  }
  // Anything but the entry's own failure came from the folder: making, writing, closing.
  const stop = isFailure(error) ? error : { text: String(error), reason: "disk" as const };
  console.warn(`extract: failed ${job.path}: ${stop.text}`);
  fail(run, job.ordinal, stop.reason);
  report(run);
}

/** The writer is over: chunks still queued are given back, and the walks may go on. */
function endJob(run: WriteRun, job: EntryJob): void {
  job.done = true;
  for (const chunk of job.chunks.splice(0)) drop(run, chunk.held, chunk.reader);
  run.running.delete(job);
  run.jobs.delete(job.ordinal);
  run.nudge();
}

/** A check failed after the entry's data had all come: its file must not stay looking whole. */
export async function failLate(run: WriteRun, ordinal: number, stop: Failure): Promise<void> {
  const batched = run.batched.get(ordinal);
  if (batched) {
    batched.failure ??= stop;
    return;
  }
  const job = run.jobs.get(ordinal);
  if (job && !job.done) {
    job.failure ??= stop;
    wakeJob(job);
    return;
  }
  if (run.standing[ordinal] !== WRITTEN) return;
  const file = run.recent.get(ordinal);
  run.recent.delete(ordinal);
  console.warn(`extract: failed ${run.plan.wanted[ordinal]!.item.entry.path}: ${stop.text}`);
  fail(run, ordinal, stop.reason);
  report(run);
  if (file) await removeFile(file);
}
