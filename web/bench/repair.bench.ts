// ZIP name repair figures: reading a large central directory beside other readers, the
// overlap detector on a million spans, and the rewrite of a large legacy-named archive.
import { openAsBlob } from "node:fs";
import { spawnSync } from "node:child_process";
import { performance } from "node:perf_hooks";
import {
  findOverlaps,
  readCentralDirectory,
  type CentralDirectory,
  type CentralDirectoryEntry,
} from "../src/core/centralDirectory";
import { decodeNames } from "../src/core/nameEncoding";
import { findOutsideData } from "../src/core/outsideData";
import { rewriteWithUtf8Names } from "../src/core/rewriter";
import { fileRangeReader, windowedRangeReader } from "../src/core/repairHandoff";
import { prepareForOpen } from "../src/engine/archiveReads";
import { encodeLegacy, pythonZip, tempDir } from "../test/helpers/zipTools";
import { bundleRepairCore } from "../test/helpers/coreBundle";
import { launchBrowser } from "../test/e2e/browser";
import { createServer } from "node:http";
import { createReadStream } from "node:fs";
import type { AddressInfo } from "node:net";
import { basename } from "node:path";

const RUNS = 5;
const ms = (t: number) => `${t.toFixed(1)} ms`;

async function timed<T>(fn: () => Promise<T> | T, runs = RUNS): Promise<{ best: number; median: number; value: T }> {
  const times: number[] = [];
  let value!: T;
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    value = await fn();
    times.push(performance.now() - t0);
  }
  times.sort((a, b) => a - b);
  return { best: times[0]!, median: times[Math.floor(times.length / 2)]!, value };
}

function toolTime(command: string, args: string[]): string {
  const times: number[] = [];
  for (let i = 0; i < RUNS; i++) {
    const t0 = performance.now();
    const r = spawnSync(command, args, { stdio: "ignore" });
    times.push(performance.now() - t0);
    if (r.status !== 0) return `failed (exit ${r.status})`;
  }
  times.sort((a, b) => a - b);
  return `best ${ms(times[0]!)}, median ${ms(times[Math.floor(times.length / 2)]!)}`;
}

async function legacyNames(count: number): Promise<Uint8Array[]> {
  // Hangul folder and file names stored in CP949, encoded once and varied by an ASCII number.
  const folder = await encodeLegacy("문서/보고서_", "cp949");
  const suffix = await encodeLegacy("_최종.txt", "cp949");
  const names: Uint8Array[] = [];
  for (let i = 0; i < count; i++) {
    const n = new TextEncoder().encode(String(i).padStart(6, "0"));
    const name = new Uint8Array(folder.length + n.length + suffix.length);
    name.set(folder);
    name.set(n, folder.length);
    name.set(suffix, folder.length + n.length);
    names.push(name);
  }
  return names;
}

const tmp = tempDir();
try {
  // 1. Directory read + guess + overlaps, 100,000 entries.
  const bigPath = tmp.file("100k.zip");
  let t0 = performance.now();
  await pythonZip(bigPath, {
    entries: (await legacyNames(100_000)).map((name, i) => ({ name, data: `entry ${i}\n` })),
  });
  const big = await openAsBlob(bigPath);
  console.log(
    `100,000-entry ZIP (CP949 names, made by python's zipfile in ${ms(performance.now() - t0)}): ${big.size} bytes`,
  );
  const read = await timed(async () => {
    const cd = (await readCentralDirectory(fileRangeReader(big), big.size))!;
    const decoding = decodeNames(cd);
    const overlaps = findOverlaps(cd, decoding.names);
    return { cd, decoding, overlaps };
  });
  const { cd, decoding, overlaps } = read.value;
  console.log(
    `  readCentralDirectory + decodeNames + findOverlaps: best ${ms(read.best)}, median ${ms(read.median)}` +
      ` (${cd.entries.length} entries, guess ${decoding.guess?.encoding} ${decoding.guess?.score}, ${overlaps.length} overlaps)`,
  );
  const parts = await timed(async () => (await readCentralDirectory(fileRangeReader(big), big.size))!);
  const guess = await timed(() => decodeNames(parts.value));
  const spans = await timed(() => findOverlaps(parts.value, guess.value.names));
  console.log(
    `    of which read ${ms(parts.median)}, guess + decode ${ms(guess.median)}, overlaps ${ms(spans.median)} (medians)`,
  );
  let reads = 0;
  let readBytes = 0;
  const countedRead = fileRangeReader(big);
  const outside = await timed(() =>
    findOutsideData(
      async (offset, length) => {
        const bytes = await countedRead(offset, length);
        reads++;
        readBytes += bytes.length;
        return bytes;
      },
      big.size,
      parts.value,
    ),
  );
  console.log(
    `  findOutsideData (every local header, bytes outside the entries): best ${ms(outside.best)}, median ` +
      `${ms(outside.median)} (${outside.value.regions.length} regions; per run ${reads / RUNS} reads, ` +
      `${Math.round(readBytes / RUNS)} bytes)`,
  );
  console.log(`  7z l:                  ${toolTime("7z", ["l", bigPath])}`);
  console.log(`  python3 -m zipfile -l: ${toolTime("python3", ["-m", "zipfile", "-l", bigPath])}`);
  console.log(`  unzip -l:              ${toolTime("unzip", ["-l", bigPath])}`);
  console.log(`  bsdtar -tf:            ${toolTime("bsdtar", ["-tf", bigPath])}`);

  // 2. findOverlaps on 1,000,000 spans, laid out in order and shuffled.
  const million = 1_000_000;
  const template = cd.entries[0]!;
  const makeEntries = (order: (i: number) => number): CentralDirectory => {
    const entries: CentralDirectoryEntry[] = new Array(million);
    for (let i = 0; i < million; i++) {
      const slot = order(i);
      entries[i] = { ...template, index: i, localOffset: slot * 200, compSize: 100 + (slot % 1000 === 0 ? 150 : 0) };
    }
    return { entries, comment: new Uint8Array(0), zip64: false, complete: true };
  };
  const permutation = Array.from({ length: million }, (_, i) => i);
  let seed = 12345;
  for (let i = million - 1; i > 0; i--) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    const j = seed % (i + 1);
    [permutation[i], permutation[j]] = [permutation[j]!, permutation[i]!];
  }
  const names = Array.from({ length: million }, (_, i) => `f${i}`);
  for (const [label, dir] of [
    ["in file order", makeEntries((i) => i)],
    ["shuffled", makeEntries((i) => permutation[i]!)],
  ] as const) {
    const r = await timed(() => findOverlaps(dir, names));
    console.log(
      `findOverlaps on 1,000,000 spans ${label}: best ${ms(r.best)}, median ${ms(r.median)} (${r.value.length} names)`,
    );
  }

  // 3. Rewrite of a 65,000-entry CP949 ZIP.
  const rwPath = tmp.file("65k.zip");
  t0 = performance.now();
  await pythonZip(rwPath, {
    entries: (await legacyNames(65_000)).map((name, i) => ({
      name,
      data: `entry ${i}\n`.repeat(4),
      deflate: i % 2 === 0,
    })),
  });
  const rw = await openAsBlob(rwPath);
  const rwFile = new File([rw], "65k.zip");
  console.log(`65,000-entry ZIP (CP949 names, made in ${ms(performance.now() - t0)}): ${rw.size} bytes`);
  const rwCd = (await readCentralDirectory(fileRangeReader(rwFile), rwFile.size))!;
  const rwNames = decodeNames(rwCd).names;
  for (const [label, reader, runs] of [
    ["one file read per piece", () => fileRangeReader(rwFile), 1],
    ["64 KiB read windows", () => windowedRangeReader(fileRangeReader(rwFile)), RUNS],
  ] as const) {
    const rewrite = await timed(() => rewriteWithUtf8Names(reader(), rwCd, rwNames), runs);
    console.log(
      `  rewriteWithUtf8Names, ${label}: best ${ms(rewrite.best)}, median ${ms(rewrite.median)} (${rewrite.value.parts.length} parts)`,
    );
  }
  const prepare = await timed(() => prepareForOpen(rwFile));
  console.log(
    `  prepareForOpen (read + guess + overlaps + rewrite): best ${ms(prepare.best)}, median ${ms(prepare.median)}` +
      ` (${prepare.value.repairState?.encoding}, copy of ${prepare.value.file.size} bytes)`,
  );
  const copy = await timed(async () => (await prepare.value.file.arrayBuffer()).byteLength, 1);
  console.log(`  reading the repaired copy once: ${ms(copy.best)}`);

  await inChromium([bigPath, rwPath]);
} finally {
  tmp.remove();
}

/** The same steps inside Chromium, on files fetched from 127.0.0.1 and held as in-memory Files. */
async function inChromium(paths: string[]): Promise<void> {
  const files = new Map(paths.map((p) => [`/${basename(p)}`, p]));
  const server = createServer((req, res) => {
    const path = files.get(req.url ?? "");
    if (!path) {
      res.writeHead(200, { "content-type": "text/html" }).end("<!doctype html><title>bench</title>");
      return;
    }
    res.writeHead(200, { "content-type": "application/zip" });
    createReadStream(path).pipe(res);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage();
    await page.goto(`${base}/`);
    // tsx names the functions it compiles through a helper the page does not have.
    await page.addScriptTag({ content: "window.__name = (f) => f;" });
    await page.addScriptTag({ content: await bundleRepairCore() });
    const [big, rw] = [...files.keys()];
    const figures = await page.evaluate(
      async ({ big, rw, runs }) => {
        const median = (xs: number[]) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)]!.toFixed(1);
        const load = async (url: string) => new File([await (await fetch(url)).blob()], url.slice(1));
        const bigFile = await load(big);
        const readTimes: number[] = [];
        for (let i = 0; i < runs; i++) {
          const t0 = performance.now();
          // @ts-expect-error bundle global
          const cd = await core.readCentralDirectory(core.fileRangeReader(bigFile), bigFile.size);
          // @ts-expect-error bundle global
          const decoding = core.decodeNames(cd);
          // @ts-expect-error bundle global
          core.findOverlaps(cd, decoding.names);
          readTimes.push(performance.now() - t0);
        }
        const rwFile = await load(rw);
        const prepareTimes: number[] = [];
        const copyTimes: number[] = [];
        let encoding = "";
        for (let i = 0; i < runs; i++) {
          let t0 = performance.now();
          // @ts-expect-error bundle global
          const prepared = await core.prepareForOpen(rwFile);
          prepareTimes.push(performance.now() - t0);
          encoding = prepared.repairState?.encoding;
          t0 = performance.now();
          await prepared.file.arrayBuffer();
          copyTimes.push(performance.now() - t0);
        }
        return { read: median(readTimes), prepare: median(prepareTimes), copy: median(copyTimes), encoding };
      },
      { big: big!, rw: rw!, runs: RUNS },
    );
    console.log(`In Chromium (medians of ${RUNS}):`);
    console.log(`  100,000 entries: readCentralDirectory + decodeNames + findOverlaps ${figures.read} ms`);
    console.log(
      `  65,000 entries: prepareForOpen ${figures.prepare} ms (${figures.encoding}), reading the repaired copy ${figures.copy} ms`,
    );
  } finally {
    await browser.close();
    server.close();
  }
}
