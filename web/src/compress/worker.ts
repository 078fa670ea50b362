// The compress worker: writes a run of ZIP entries per request, off the page's thread. The run's
// local records go back as one Blob (made here, so the page never copies compressed data), the
// central headers as bytes for the page to place, and the lent files are given back.
import { zipPiece } from "./zip";
import { READY, type RunReply, type RunRequest } from "./workerMessages";

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<RunRequest>) => void) | null;
  postMessage(message: RunReply | typeof READY, transfer?: Transferable[]): void;
};

function writeRun({ run, names, files, mtime }: RunRequest): void {
  const lent = files.map((file) => file.buffer as ArrayBuffer);
  try {
    const locals: Uint8Array[] = [];
    const centrals: Uint8Array[] = [];
    for (let i = 0; i < names.length; i++) {
      const piece = zipPiece(names[i]!, files[i]!, mtime);
      locals.push(piece.local);
      centrals.push(piece.central);
    }
    const reply: RunReply = {
      run,
      files,
      local: new Blob(locals as BlobPart[]),
      localSizes: locals.map((l) => l.length),
      centrals,
    };
    scope.postMessage(reply, [...lent, ...centrals.map((c) => c.buffer as ArrayBuffer)]);
  } catch (error) {
    scope.postMessage({ run, files, error: error instanceof Error ? error.message : String(error) }, lent);
  }
}

scope.onmessage = (event) => writeRun(event.data);
scope.postMessage(READY);
