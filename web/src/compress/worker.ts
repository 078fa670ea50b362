// The compress worker: writes one ZIP entry per file, off the page's thread. The local record
// goes back as a Blob (made here, so the page never copies compressed data), the central header
// as bytes for the page to place.
import { zipPiece } from "./zip";
import type { PieceReply, PieceRequest } from "./workerMessages";

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<PieceRequest>) => void) | null;
  postMessage(message: PieceReply, transfer?: Transferable[]): void;
};

/** The file being gathered from slices, by entry index. */
const gathering = new Map<number, Uint8Array>();

function gather({ index, size, offset, chunk }: PieceRequest): Uint8Array | null {
  if (offset === 0 && chunk.length === size) return chunk;
  let data = gathering.get(index);
  if (!data) gathering.set(index, (data = new Uint8Array(size)));
  data.set(chunk, offset);
  if (offset + chunk.length < size) return null;
  gathering.delete(index);
  return data;
}

scope.onmessage = (event) => {
  const request = event.data;
  try {
    const data = gather(request);
    if (!data) return;
    const piece = zipPiece(request.name, data, request.mtime);
    const reply: PieceReply = {
      index: request.index,
      local: new Blob([piece.local]),
      localSize: piece.local.length,
      central: piece.central,
    };
    scope.postMessage(reply, [piece.central.buffer]);
  } catch (error) {
    gathering.delete(request.index);
    scope.postMessage({ index: request.index, error: error instanceof Error ? error.message : String(error) });
  }
};
