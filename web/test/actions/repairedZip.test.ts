// @vitest-environment happy-dom
// The repaired copy leaves out exactly what the open flow blocks for the raw directory:
// the inspection's blocked names and every entry whose stored data overlaps another's.
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { downloadRepairedZip } from "../../src/actions/repairedZip";
import { bytesRangeReader, readCentralDirectory } from "../../src/core/centralDirectory";
import { prepareForOpen } from "../../src/engine/archiveReads";
import { setLanguage } from "../../src/i18n";
import { commitOpenState, pageState } from "../../src/page/state";
import { byId } from "../../src/views/dom";
import { loadPageBody } from "../helpers/pageDom";
import { buildZip, type BuildEntry } from "../helpers/zipBuilder";
import { execFileSync } from "node:child_process";

/** The name as a Korean Windows ZIP tool stores it. */
const cp949 = (name: string) =>
  new Uint8Array(
    execFileSync("python3", ["-c", "import sys; sys.stdout.buffer.write(sys.argv[1].encode('cp949'))", name]),
  );
const photo: BuildEntry = { name: cp949("제주/사진.txt"), data: "jeju" };
const notes: BuildEntry = { name: cp949("메모.txt"), data: "notes" };

/** Opens `entries` as a repaired ZIP named `archiveName`, saves the fixed copy and reads it back. */
async function saveFixed(entries: BuildEntry[], archiveName = "old.zip") {
  const source = new File([buildZip(entries).bytes], archiveName);
  const prepared = await prepareForOpen(source);
  expect(prepared.repairState?.encoding).toBe("euc-kr");
  commitOpenState(prepared);
  pageState.currentArchiveName = archiveName;
  const save = vi.spyOn(URL, "createObjectURL").mockReturnValue("blob:veskar-test");
  const click = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(() => undefined);
  await downloadRepairedZip();
  expect(save).toHaveBeenCalledTimes(1);
  const blob = save.mock.calls[0][0] as Blob;
  const savedAs = (click.mock.contexts[0] as HTMLAnchorElement).download;
  const bytes = new Uint8Array(await blob.arrayBuffer());
  const cd = (await readCentralDirectory(bytesRangeReader(bytes), bytes.length))!;
  const names = cd.entries.map((e) => new TextDecoder("utf-8", { fatal: true }).decode(e.nameBytes));
  return { names, savedAs, status: byId("status").textContent };
}

describe("downloadRepairedZip", () => {
  beforeAll(() => {
    loadPageBody();
    setLanguage("en");
  });
  afterEach(() => {
    vi.restoreAllMocks();
    commitOpenState(null);
  });

  it.each<[string, BuildEntry[], string[], number]>([
    ["nothing blocked", [photo, notes], ["제주/사진.txt", "메모.txt"], 0],
    ["a climbing path", [photo, { name: "../evil.txt", data: "x" }, notes], ["제주/사진.txt", "메모.txt"], 1],
    [
      "two entries under one blocked name",
      [{ name: "../evil.txt", data: "x" }, photo, { name: "../evil.txt", data: "y" }],
      ["제주/사진.txt"],
      2,
    ],
    [
      "entries sharing one stretch of data",
      [
        photo,
        { name: cp949("겹침1.txt"), pointsAt: { offset: 0, compSize: 4 } },
        { name: cp949("겹침2.txt"), pointsAt: { offset: 0, compSize: 4 } },
        notes,
      ],
      ["메모.txt"],
      3,
    ],
  ])("%s", async (_label, entries, kept, skipped) => {
    const saved = await saveFixed(entries);
    expect(saved.names).toEqual(kept);
    expect(saved.savedAs).toBe("old-fixed.zip");
    expect(saved.status).toBe(`Fixed ZIP saved with UTF-8 names. ${skipped} unsafe items were left out.`);
  });
});
