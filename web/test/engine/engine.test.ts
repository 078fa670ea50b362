// The real libarchive.wasm under Node, on archives made by real tools.
import { rmSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { ArchiveEngine } from "../../src/engine/archiveEngine";
import type { ArchiveSession, EngineFileRef } from "../../src/engine/session";
import type { EngineWorker } from "../../src/engine/workerStart";
import { fixtureFile, fixtureTimeout, makeFixtures, nodeEngine, threadStarter } from "./node-engine";

let dir: string;
const engine = nodeEngine();

beforeAll(async () => {
  dir = await makeFixtures();
}, fixtureTimeout);
afterAll(() => rmSync(dir, { recursive: true, force: true }));

const open = (name: string) => engine.open(fixtureFile(dir, name));
const rawPaths = (refs: EngineFileRef[]) => refs.map((r) => r.path + r.file.name);
const textOf = async (ref: EngineFileRef) => (await ref.file.extract()).text();

async function withSession<T>(name: string, use: (s: ArchiveSession) => Promise<T>): Promise<T> {
  const session = await open(name);
  try {
    return await use(session);
  } finally {
    session.close();
  }
}

/** Streams entries at these positions; their texts by position, in the order they came. */
async function collect(session: ArchiveSession, positions: number[]): Promise<Map<number, string>> {
  const parts = new Map<number, Uint8Array[]>();
  const stream = session.streamEntries(positions);
  for (let batch = await stream.next(); batch; batch = await stream.next()) {
    for (const piece of batch.entries) {
      if (piece.error) throw new Error(piece.error);
      if (!parts.has(piece.index)) parts.set(piece.index, []);
      parts.get(piece.index)!.push(batch.data.slice(piece.start, piece.end));
    }
  }
  const out = new Map<number, string>();
  for (const [index, chunks] of parts) out.set(index, await new Blob(chunks).text());
  return out;
}

const tree = {
  "readme.txt": "hello\n",
  "docs/a.txt": "first doc\n",
  "docs/sub/b.txt": "nested data\n",
  "empty.txt": "",
};

describe("formats", () => {
  it.each([
    ["basic.zip", false, tree],
    ["basic.tar.gz", null, tree],
    ["basic.tar.xz", null, tree],
    ["basic.tar.bz2", null, tree],
    ["basic.7z", false, tree],
    ["basic.cpio", null, tree],
    ["basic.iso", null, tree],
    ["basic.a", null, { "a.txt": "first doc\n", "b.txt": "nested data\n" }],
  ])("%s lists its files and extracts their data", async (name, encrypted, files: Record<string, string>) =>
    withSession(name, async (session) => {
      expect(await session.hasEncryptedData()).toBe(encrypted);
      const refs = await session.getFilesArray();
      expect(rawPaths(refs).sort()).toEqual(Object.keys(files).sort());
      for (const ref of refs) {
        const want = files[ref.path + ref.file.name];
        expect(ref.file.size).toBe(new TextEncoder().encode(want).length);
        const got = await ref.file.extract();
        expect(got.name).toBe(ref.file.name);
        expect(got.type).toBe("application/octet-stream");
        expect(await got.text()).toBe(want);
      }
    }),
  );

  it.each([
    ["image.png", "Unrecognized archive format"],
    ["basic.tar.zst", "Unrecognized archive format"],
  ])("%s opens, then fails to read with libarchive's text", async (name, text) =>
    withSession(name, async (session) => {
      await expect(session.hasEncryptedData()).rejects.toThrow(text);
      await expect(session.getFilesArray()).rejects.toThrow(text);
    }),
  );

  it.each([
    ["empty.bin", "This file is empty"],
    ["zeros.zip", "nothing but zero bytes"],
  ])("%s holds no archive: an open error, not an empty list", (name, text) =>
    withSession(name, async (session) => {
      await expect(session.getFilesArray()).rejects.toThrow(text);
    }),
  );

  it("a real empty tar lists nothing, without error", () =>
    withSession("empty.tar", async (session) => {
      expect(await session.getFilesArray()).toEqual([]);
      expect(session.damage).toEqual([]);
    }));

  it("a 7z with encrypted headers is an open error, not an empty archive", () =>
    withSession("headers-encrypted.7z", async (session) => {
      await expect(session.getFilesArray()).rejects.toThrow(/encrypted/);
    }));
});

describe("encrypted ZIPs", () => {
  it.each(["aes256.zip", "zipcrypto.zip"])("%s: listed without the password, read only with it", (name) =>
    withSession(name, async (session) => {
      expect(await session.hasEncryptedData()).toBe(true);
      const refs = await session.getFilesArray();
      expect(rawPaths(refs).sort()).toEqual(["docs/a.txt", "docs/sub/b.txt", "readme.txt"]);
      const readme = refs.find((r) => r.file.name === "readme.txt")!;
      await expect(readme.file.extract()).rejects.toThrow("Passphrase required for this entry");
      await session.usePassword("wrong");
      // ZipCrypto checks one byte of its header: one wrong password in 256 passes that check and
      // the entry then fails on its data instead, with another text.
      await expect(readme.file.extract()).rejects.toThrow(name === "aes256.zip" ? /Incorrect passphrase/ : /./);
      await session.usePassword("Secret-1");
      expect(await textOf(readme)).toBe("hello\n");
    }),
  );
});

describe("damage and odd entries", () => {
  it("a tar whose fourth header is damaged lists the entries around it and says it is damaged", () =>
    withSession("damaged.tar", async (session) => {
      const refs = await session.getFilesArray();
      expect(rawPaths(refs)).toEqual(["f1.txt", "f2.txt", "f3.txt", "f5.txt"]);
      expect(session.damage).toEqual([expect.stringMatching(/Damaged tar archive/)]);
      expect(await textOf(refs[3]!)).toBe("file 5\n");
    }));

  it.each([
    ["flip-nonsolid.7z", "readme.txt", "damaged"],
    ["flip-solid.7z", "readme.txt", "damaged"],
    ["deflate64.zip", "f10.txt", "unsupported"],
    ["content-encrypted.7z", "readme.txt", "password"],
    ["content-encrypted-mixed.7z", "docs/sub/b.txt", "password"],
    ["zipcrypto-no-end.zip", "f10.txt", "password"],
  ])("%s: %s fails with the reason %s", (name, path, reason) =>
    withSession(name, async (session) => {
      const ref = (await session.getFilesArray()).find((r) => r.path + r.file.name === path)!;
      await expect(ref.file.extract()).rejects.toMatchObject({ name: "EntryReadError", reason });
    }),
  );

  it.each([
    ["zipcrypto-no-end.zip", false],
    ["content-encrypted.7z", true],
  ])("%s: encryption is seen from its entries (undecryptable: %s)", (name, undecryptable) =>
    withSession(name, async (session) => {
      expect(await session.hasEncryptedData()).toBe(true);
      await session.getFilesArray();
      expect(session.encryptedEntries).toBe(true);
      expect(session.undecryptable).toBe(undecryptable);
    }),
  );

  it("a header read with a warning does not end the listing", () =>
    withSession("pax-bad-name.tar", async (session) => {
      const names = rawPaths(await session.getFilesArray());
      expect(names).toEqual(["a.txt", "\uFFFD\uFFFD-bad.txt", "c.txt"]);
      expect(session.warnings).toHaveLength(1);
      expect(session.warnings[0]).toMatch(/Pathname/);
    }));

  it("two entries of one path: listed once as the second, which is what extracts; each position streams its own", () =>
    withSession("duplicate.tar", async (session) => {
      const refs = await session.getFilesArray();
      expect(refs.map((r) => [r.path + r.file.name, r.file.size, r.file.index])).toEqual([["same.txt", 9, 1]]);
      expect(await textOf(refs[0])).toBe("second!!!");
      const texts = await collect(session, [1, 0]);
      expect(texts).toEqual(
        new Map([
          [0, "first"],
          [1, "second!!!"],
        ]),
      );
    }));

  it("an entry declared as 3 GiB is listed exactly; extracting it fails and the engine goes on", async () => {
    // The failed extraction leaves the engine's memory grown to its limit: that worker ends with the session.
    const session = await open("huge-sparse.tar");
    try {
      const refs = await session.getFilesArray();
      expect(refs.map((r) => [r.file.name, r.file.size])).toEqual([["huge.bin", 3_221_225_472]]);
      await expect(refs[0].file.extract()).rejects.toThrow(/too large to hold in memory/);
      expect(await session.getFilesArray()).toHaveLength(1);
      expect(await session.hasEncryptedData()).toBeNull();
    } finally {
      session.close();
    }
  }, 120_000);

  it("an mtree that names a file of the machine gets none of its bytes", () =>
    withSession("machine-file.mtree", async (session) => {
      const refs = await session.getFilesArray();
      expect(rawPaths(refs)).toEqual(["./hostname"]);
      const got = await refs[0].file.extract().then(
        (f) => f.size,
        () => 0,
      );
      expect(got).toBe(0);
    }));
});

describe("names", () => {
  it("UTF-8 Korean names come through", () =>
    withSession("names-utf8.zip", async (session) => {
      const refs = await session.getFilesArray();
      expect(rawPaths(refs)).toEqual(["한글/문서.txt", "가.exe"]);
      expect(await textOf(refs[1])).toBe("MZ");
    }));

  it.each(["names-cp949.zip", "names-cp949.tar"])("%s: raw CP949 bytes become U+FFFD and keep the extension", (name) =>
    withSession(name, async (session) => {
      const refs = await session.getFilesArray();
      const names = refs.map((r) => r.file.name).sort();
      expect(names).toEqual(["\uFFFD\u0471\uFFFD.txt", "\uFFFD\uFFFD.exe"]);
      const exe = refs.find((r) => r.file.name.endsWith(".exe"))!;
      expect(await textOf(exe)).toBe("MZ");
    }),
  );
});

describe("session lifecycle", () => {
  it("extract after close fails with the closed text; calls in flight are settled", async () => {
    const session = await open("basic.zip");
    const refs = await session.getFilesArray();
    const inFlight = refs[0].file.extract();
    session.close();
    await expect(inFlight).rejects.toThrow("Archive already closed");
    await expect(refs[0].file.extract()).rejects.toThrow("Archive already closed");
    await expect(session.hasEncryptedData()).rejects.toThrow();
  });

  it("a session that let go of its listing still extracts the files it gave and lists again alike", () =>
    withSession("basic.zip", async (session) => {
      const refs = await session.getFilesArray();
      const entries = await session.getEntries();
      session.releaseListing();
      expect(await textOf(refs.find((r) => r.file.name === "readme.txt")!)).toBe("hello\n");
      expect(rawPaths(await session.getFilesArray())).toEqual(rawPaths(refs));
      expect(await session.getEntries()).toEqual(entries);
    }));

  it("calls sent together complete in the order sent", () =>
    withSession("basic.tar.xz", async (session) => {
      const refs = await session.getFilesArray();
      const order: string[] = [];
      await Promise.all(refs.map((r) => r.file.extract().then(() => order.push(r.path + r.file.name))));
      expect(order).toEqual(rawPaths(refs));
    }));

  /** An engine whose started workers are kept in `started`; `quietMs` as the engine takes it. */
  function countingEngine(quietMs: number): { engine: ArchiveEngine; started: EngineWorker[] } {
    const start = threadStarter();
    const started: EngineWorker[] = [];
    const engine = new ArchiveEngine(() => {
      const worker = start();
      started.push(worker);
      return worker;
    }, quietMs);
    engine.init({ workerUrl: "node" });
    return { engine, started };
  }

  it("a prestarted engine opens in the worker started ahead and starts the next; each archive keeps its own", async () => {
    // Never quiet: no second spare, no warm-up, only the worker each open needs next.
    const { engine, started } = countingEngine(Number.POSITIVE_INFINITY);
    engine.prestart();
    expect(started).toHaveLength(1);
    const zip = await engine.open(fixtureFile(dir, "basic.zip"));
    expect(started).toHaveLength(2);
    const tar = await engine.open(fixtureFile(dir, "basic.tar.xz"));
    expect(started).toHaveLength(3);
    zip.close();
    await expect(zip.getFilesArray()).rejects.toThrow("Archive already closed");
    expect(rawPaths(await tar.getFilesArray())).toEqual(
      rawPaths(await withSession("basic.tar.xz", (s) => s.getFilesArray())),
    );
    tar.close();
  });

  it("an open whose helper takes the second worker started ahead still leaves one started for the next open", async () => {
    const { engine, started } = countingEngine(200);
    void engine.prestart();
    // The second starts once the engine has been quiet for a while.
    await vi.waitFor(() => expect(started).toHaveLength(2), { timeout: 30_000 });
    const file = fixtureFile(dir, "basic.zip");
    const session = await engine.open(file);
    // Both taken in the same turn as the open's end, long before the engine is quiet again.
    session.judgeDirectoryAside({ name: "basic.zip", physicalSize: file.size });
    expect(started).toHaveLength(3);
    const judged = await session.judge({
      name: "basic.zip",
      physicalSize: file.size,
      encrypted: false,
      judgeDirectory: true,
    });
    expect(judged.verdict.directory).not.toBeNull();
    const next = await engine.open(fixtureFile(dir, "basic.tar.xz"));
    expect(started).toHaveLength(4);
    expect(rawPaths(await next.getFilesArray())).toEqual(
      rawPaths(await withSession("basic.tar.xz", (s) => s.getFilesArray())),
    );
    session.close();
    next.close();
  });

  it("a worker started ahead that dies fails the open that takes it with its message", async () => {
    const engine = new ArchiveEngine(() => {
      const { port1 } = new MessageChannel();
      return {
        endpoint: port1 as unknown as EngineWorker["endpoint"],
        terminate: () => port1.close(),
        // Dead before any session takes it.
        onFailure: (listener) => listener("worker script failed to load"),
      };
    });
    engine.init({ workerUrl: "node" });
    engine.prestart();
    await expect(engine.open(fixtureFile(dir, "basic.zip"))).rejects.toThrow("worker script failed to load");
    await expect(engine.open(fixtureFile(dir, "basic.zip"))).rejects.toThrow("worker script failed to load");
  });

  it("a failure leaves the session usable", () =>
    withSession("basic.zip", async (session) => {
      const missing = await session.streamEntries([999]).next();
      expect(missing?.entries[0].error).toMatch(/No entry/);
      const refs = await session.getFilesArray();
      expect(await textOf(refs.find((r) => r.file.name === "readme.txt")!)).toBe("hello\n");
    }));
});
