// A run of entries as the compress worker writes it: DEFLATE by the browser's own
// CompressionStream (zlib's speed) where it offers "deflate-raw", else by fflate on this thread.
// The compressed chunks go into the run's Blob as they come, never joined into one more copy.
import { crc32, deflateRawSync, dosDateTime, entryHeaders } from "./zip";

/** What a worker sends back for a run: its local records as one Blob, and each entry's central header. */
export interface WrittenRun {
  local: Blob;
  localSizes: number[];
  centrals: Uint8Array[];
}

let native: boolean | undefined;

/** Whether this browser deflates raw streams itself. */
export function hasNativeDeflateRaw(): boolean {
  if (native === undefined) {
    try {
      new CompressionStream("deflate-raw");
      native = true;
    } catch {
      native = false; // no CompressionStream, or one without "deflate-raw"
    }
  }
  return native;
}

/** `data` deflated raw at level 6 by the browser, as the chunks it gave. */
async function nativeDeflateRaw(data: Uint8Array): Promise<Uint8Array[]> {
  const stream = new CompressionStream("deflate-raw");
  const writer = stream.writable.getWriter();
  // Written and closed without waiting: the reads below are what let the stream move on.
  const written = writer.write(data as Uint8Array<ArrayBuffer>).then(() => writer.close());
  const chunks: Uint8Array[] = [];
  const reader = stream.readable.getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    chunks.push(value);
  }
  await written;
  return chunks;
}

/** Writes consecutive entries; `mtime` is the time of writing, shared by the whole archive. */
export async function writeRun(
  names: readonly string[],
  files: readonly Uint8Array[],
  mtime: number,
  useNative = hasNativeDeflateRaw(),
): Promise<WrittenRun> {
  const dosTime = dosDateTime(mtime);
  const parts: BlobPart[] = [];
  const localSizes: number[] = [];
  const centrals: Uint8Array[] = [];
  for (let i = 0; i < names.length; i++) {
    const data = files[i]!;
    const packed = useNative ? await nativeDeflateRaw(data) : [deflateRawSync(data)];
    const packedSize = packed.reduce((sum, chunk) => sum + chunk.length, 0);
    const headers = entryHeaders({ name: names[i]!, crc: crc32(data), packedSize, size: data.length, dosTime });
    parts.push(headers.local as Uint8Array<ArrayBuffer>, ...(packed as Uint8Array<ArrayBuffer>[]));
    localSizes.push(headers.local.length + packedSize);
    centrals.push(headers.central);
  }
  return { local: new Blob(parts), localSizes, centrals };
}
