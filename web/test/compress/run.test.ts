// The page's side of writing in workers: files are lent to workers and must come back whatever
// happens to the run. The workers here run the same entry writer in this thread, with the files
// moved (detached) both ways as between real threads.
import { describe, expect, it } from "vitest";
import { inflateRawSync } from "node:zlib";
import { compressItem, buildNameMap, type CompressItem } from "../../src/compress/items";
import { compressInWorkers, cutRuns, type RunWorker } from "../../src/compress/run";
import { READY, type RunReply, type RunRequest } from "../../src/compress/workerMessages";
import { writeRun } from "../../src/compress/entries";

/** A worker of this thread; `dies` makes it fail after taking its first run. */
function fakeWorker(options: { dies?: boolean } = {}): RunWorker {
  const worker: RunWorker = {
    onmessage: null,
    onerror: null,
    terminate: () => undefined,
    postMessage(message: RunRequest, transfer: Transferable[]) {
      const request = structuredClone(message, { transfer });
      setTimeout(async () => {
        if (options.dies) return worker.onerror?.(new Event("error"));
        const written = await writeRun(request.names, request.files, request.mtime);
        const reply: RunReply = { run: request.run, files: request.files, ...written };
        const back = structuredClone(reply, { transfer: request.files.map((f) => f.buffer as ArrayBuffer) });
        worker.onmessage?.(new MessageEvent("message", { data: back }));
      }, 5);
    },
  };
  setTimeout(() => worker.onmessage?.(new MessageEvent("message", { data: READY })), 0);
  return worker;
}

const itemsOf = (count: number, size: number) =>
  Array.from({ length: count }, (_, i) => compressItem(`f${i}.txt`, new Uint8Array(size).fill(i)));
const noProgress = () => undefined;

function entriesOf(zip: Uint8Array): Map<string, Uint8Array> {
  const view = new DataView(zip.buffer);
  const end = zip.length - 22;
  const out = new Map<string, Uint8Array>();
  let at = view.getUint32(end + 16, true);
  for (let i = 0; i < view.getUint16(end + 10, true); i++) {
    const nameLength = view.getUint16(at + 28, true);
    const local = view.getUint32(at + 42, true);
    const name = new TextDecoder().decode(zip.subarray(at + 46, at + 46 + nameLength));
    const start = local + 30 + view.getUint16(local + 26, true);
    out.set(name, inflateRawSync(zip.subarray(start, start + view.getUint32(at + 20, true))));
    at += 46 + nameLength;
  }
  return out;
}

describe("writing in workers", () => {
  it("cuts runs by bytes and by count, keeping every entry once and in order", () => {
    expect(cutRuns([])).toEqual([]);
    expect(cutRuns([1, 2, 3])).toEqual([[0, 3]]);
    expect(cutRuns([5 << 20, 1, 5 << 20])).toEqual([
      [0, 1],
      [1, 3],
    ]);
    expect(cutRuns(Array(130).fill(1))).toEqual([
      [0, 64],
      [64, 128],
      [128, 130],
    ]);
  });

  it("writes every entry at its offset and gives every lent file back", async () => {
    const items = itemsOf(150, 3000);
    const run = compressInWorkers(buildNameMap(items), {
      startWorker: () => fakeWorker(),
      workers: 3,
      onProgress: noProgress,
    });
    const zip = new Uint8Array(await (await run.zip).arrayBuffer());
    await run.settled;
    const entries = entriesOf(zip);
    expect([...entries.keys()]).toEqual(items.map((item) => item.name));
    for (const [i, item] of items.entries()) {
      expect(item.data.length).toBe(3000);
      expect(entries.get(item.name)).toEqual(Buffer.from(new Uint8Array(3000).fill(i)));
    }
  });

  it("gets every lent file back after Cancel, so the next run writes them whole", async () => {
    const items = itemsOf(200, 4096);
    const cancel = new AbortController();
    const run = compressInWorkers(buildNameMap(items), {
      startWorker: () => fakeWorker(),
      workers: 2,
      onProgress: (state) => state.files > 0 && cancel.abort(),
      signal: cancel.signal,
    });
    await expect(run.zip).rejects.toBeDefined();
    await run.settled;
    expect(items.every((item, i) => item.data.length === 4096 && item.data[0] === (i & 0xff))).toBe(true);
    const again = compressInWorkers(buildNameMap(items), {
      startWorker: () => fakeWorker(),
      workers: 2,
      onProgress: noProgress,
    });
    expect(entriesOf(new Uint8Array(await (await again.zip).arrayBuffer())).size).toBe(200);
  });

  it("lends items that share one buffer as copies, so one never takes the other's bytes along", async () => {
    const shared = new Uint8Array(200).fill(7);
    const items: CompressItem[] = [
      compressItem("a", shared.subarray(0, 100)),
      compressItem("b", shared),
      compressItem("c", shared),
    ];
    const run = compressInWorkers(buildNameMap(items), {
      startWorker: () => fakeWorker(),
      workers: 2,
      onProgress: noProgress,
    });
    const entries = entriesOf(new Uint8Array(await (await run.zip).arrayBuffer()));
    expect([...entries].map(([name, data]) => [name, data.length])).toEqual([
      ["a", 100],
      ["b", 200],
      ["c", 200],
    ]);
  });

  it("refuses to write files a dead worker kept, instead of storing them empty", async () => {
    const items = itemsOf(3, 10);
    const run = compressInWorkers(buildNameMap(items), {
      startWorker: () => fakeWorker({ dies: true }),
      workers: 1,
      onProgress: noProgress,
    });
    await expect(run.zip).rejects.toThrow(/could not run/);
    await run.settled;
    expect(() =>
      compressInWorkers(buildNameMap(items), { startWorker: () => fakeWorker(), workers: 1, onProgress: noProgress }),
    ).toThrow(/no longer held/);
  });
});
