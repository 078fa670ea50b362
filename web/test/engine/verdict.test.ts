// The verdict the engine worker builds is the one the page built from the same listing: the
// list's files and their order, the summary over them, the inspection of the whole walk and of
// a ZIP's raw directory, and the data outside the listed entries.
import { execFileSync } from "node:child_process";
import { rmSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { inspect } from "../../src/core/inspect";
import { summarize } from "../../src/core/summary";
import { toPosixPath, type ListingEntry } from "../../src/core/listing";
import { checkOutsideData, tarTailFindings } from "../../src/core/outsideData";
import { mergeInspections } from "../../src/core/findings";
import { fileRangeReader } from "../../src/core/repairHandoff";
import { prepareForOpen } from "../../src/engine/archiveReads";
import {
  inspectRawDirectory,
  listingFor,
  tieToEngine,
  walkEntryOf,
  type VerdictContext,
} from "../../src/engine/verdict";
import type { EngineFileRef } from "../../src/engine/session";
import { ArchiveEngine } from "../../src/engine/archiveEngine";
import { fixtureFile, fixtureTimeout, makeFixtures, nodeEngine, threadStarter } from "./node-engine";

let dir: string;
const engine = nodeEngine();
// Workers started ahead that list and judge a made-up archive whenever they are not taken (never
// waiting for the page to be quiet): the verdict must not show any of it.
const warmed = new ArchiveEngine(threadStarter(), 0);
warmed.init({ workerUrl: "node" });

beforeAll(async () => {
  void warmed.prestart();
  dir = await makeFixtures();
  // Records the raw directory blocks (a climb out, a reserved name, a link): its verdict is tied
  // to the walk's positions.
  execFileSync("python3", [
    "-c",
    `import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("ok.txt", b"fine")
    z.writestr("../up.txt", b"up")
    z.writestr("docs/aux.txt", b"aux")
    link = zipfile.ZipInfo("docs/link")
    link.create_system = 3
    link.external_attr = 0o120777 << 16
    z.writestr(link, b"/etc/passwd")
    z.writestr("ok.txt", b"again")`,
    join(dir, "blocked.zip"),
  ]);
}, fixtureTimeout);
afterAll(() => rmSync(dir, { recursive: true, force: true }));

/** A listed file's record as the page wrote it out from the tree's file list. */
function pageEntryOf(ref: EngineFileRef, encrypted: boolean): ListingEntry {
  const rawPath = ref.path + ref.file.name;
  return {
    rawPath,
    path: toPosixPath(rawPath),
    isDir: false,
    size: ref.file.size,
    packedSize: null,
    modified: null,
    encrypted,
    crc: null,
    method: null,
    attributes: null,
    isSymlink: false,
    linkTarget: null,
    index: ref.file.index,
  };
}

describe.each([
  ["in the session's worker", false, engine],
  ["beside the listing, in a second worker", true, engine],
  ["beside the listing, by workers started ahead that warmed up", true, warmed],
])("the directory judged %s", (_how, aside, judges) => {
  it.each([
    "basic.zip",
    "basic.tar.gz",
    "basic.7z",
    "basic.cpio",
    "basic.iso",
    "basic.a",
    "links.tar",
    "links.7z",
    "duplicate.tar",
    "damaged.tar",
    "pax-bad-name.tar",
    "names-cp949.zip",
    "names-utf8.zip",
    "many.zip",
    "zipcrypto.zip",
    "machine-file.mtree",
    "joined.zip",
    "blocked.zip",
    "joined.tar",
    "joined.tar.xz",
    "zero-block.tar",
  ])("%s: the worker's verdict is the page's", async (name) => {
    const file = fixtureFile(dir, name);
    const judging = await judges.open(file);
    const listing = await engine.open(file);
    try {
      if (aside) judging.judgeDirectoryAside({ name, physicalSize: file.size });
      const hinted = (await judging.hasEncryptedData()) === true;
      const context: VerdictContext = { name, physicalSize: file.size, encrypted: hinted, judgeDirectory: true };
      const judged = await judging.judge(context);

      const refs = await listing.getFilesArray();
      const walk = await listing.getEntries();
      // The walk may show encrypted entries the first answer missed; what could not be read is damage.
      const encrypted = hinted || walk.some((entry) => entry.encrypted === true);
      const damage = [...(listing.damage ?? [])];
      const listed = refs.map((ref) => pageEntryOf(ref, encrypted));
      const everything = walk.map((entry, i) => walkEntryOf(entry, i, encrypted));

      expect(judged.refs.map((ref) => [ref.path, ref.file.name, ref.file.index, ref.file.size])).toEqual(
        refs.map((ref) => [ref.path, ref.file.name, ref.file.index, ref.file.size]),
      );
      expect(judged.entries).toEqual(walk);
      expect(judged.verdict.summary).toEqual(summarize(listingFor(context, listed)));
      // With what follows a tar's end marker, as the listing found it.
      const walked = inspect({ ...listingFor(context, everything), damage });
      const tail = tarTailFindings(listing.afterEnd, file.size);
      expect(judged.verdict.inspection).toEqual(
        tail.length ? mergeInspections(walked, { findings: tail, blocked: [] }) : walked,
      );
      if (name.includes(".tar")) expect(tail.length > 0).toBe(/^(joined|zero-block)\./.test(name));
      expect(judged.verdict.files).toBe(walk.filter((entry) => entry.type === 0o100000).length);
      // The raw ZIP directory, read and decoded in the worker as the page reads and decodes it.
      const directory = (await prepareForOpen(file)).zipDirectoryState;
      expect(judged.verdict.directory).toEqual(
        directory
          ? tieToEngine(
              inspectRawDirectory(context, directory),
              directory,
              walk.map((entry) => entry.path),
              null,
            )
          : null,
      );
      // What lies outside the listed entries, judged in the worker as the page judges it.
      const outside = await checkOutsideData(fileRangeReader(file), file.size, directory?.cd ?? null);
      expect(judged.verdict.outside).toEqual(outside);
      if (name === "joined.zip") expect(outside.map((finding) => finding.code)).toContain("HIDDEN_DATA");
      if (name === "blocked.zip") expect(judged.verdict.directory?.blockedEntries).toHaveLength(3);
    } finally {
      void judging.close();
      void listing.close();
    }
  });
});
