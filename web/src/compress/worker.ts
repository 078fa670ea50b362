// The compress worker: writes a run of ZIP entries per request, off the page's thread, one run at
// a time. The run's local records go back as one Blob (made here, so the page never copies
// compressed data), the central headers as bytes for the page to place, and the lent files are
// given back.
import { writeRun } from "./entries";
import { READY, type RunReply, type RunRequest } from "./workerMessages";

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<RunRequest>) => void) | null;
  postMessage(message: RunReply | typeof READY, transfer?: Transferable[]): void;
};

async function answer({ run, names, files, mtime }: RunRequest): Promise<void> {
  const lent = files.map((file) => file.buffer as ArrayBuffer);
  try {
    const written = await writeRun(names, files, mtime);
    const reply: RunReply = { run, files, ...written };
    scope.postMessage(reply, [...lent, ...written.centrals.map((c) => c.buffer as ArrayBuffer)]);
  } catch (error) {
    scope.postMessage({ run, files, error: error instanceof Error ? error.message : String(error) }, lent);
  }
}

// Runs wait their turn: the one begun first ends first, so progress moves steadily.
let queue = Promise.resolve();
scope.onmessage = (event) => {
  queue = queue.then(() => answer(event.data));
};
scope.postMessage(READY);
