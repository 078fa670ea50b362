// "Download fixed ZIP": a copy of the source archive with UTF-8 names and the compressed data
// copied as it is, leaving out every entry the raw-directory inspection blocks.
import { findOverlaps, toListingEntries } from "../core/centralDirectory";
import { inspect } from "../core/inspect";
import type { Listing } from "../core/listing";
import { partsToBlob } from "../core/repairHandoff";
import { inputRangeReader, rangedPartsToBlob } from "../engine/archiveReads";
import { isRangedArchive, sizeOfInput } from "../core/archiveInput";
import { rewriteWithUtf8Names } from "../core/rewriter";
import { formatNumber, translate } from "../i18n/translate";
import { pageState } from "../page/state";
import { showStatus } from "../views/dom";
import { downloadBlob, fixedZipName } from "./download";

export async function downloadRepairedZip(): Promise<void> {
  const repair = pageState.repairState;
  if (!repair) return;
  const archiveName = pageState.currentArchiveName;
  const listing: Listing = {
    path: archiveName,
    type: "zip",
    physicalSize: sizeOfInput(repair.source),
    entries: toListingEntries(repair.cd, repair.names),
    warnings: [],
    props: {},
    codepage: null,
    nameEncoding: repair.encoding,
    compressedTar: false,
  };
  // The same raw names the open flow blocks for this directory, worked out afresh on each click.
  const blocked = new Set([...inspect(listing).blocked, ...findOverlaps(repair.cd, repair.names)]);
  try {
    const source = repair.source;
    const result = await rewriteWithUtf8Names(inputRangeReader(source), repair.cd, repair.names, (name) =>
      blocked.has(name),
    );
    // In the desktop window the copy is gathered through the file's ranged address when asked for.
    const blob = isRangedArchive(source)
      ? await rangedPartsToBlob(source, result.parts)
      : partsToBlob(source, result.parts);
    downloadBlob(blob, fixedZipName(archiveName));
    showStatus(translate("fix.done", { skipped: formatNumber(result.skipped.length) }));
  } catch (error) {
    // Only a source file that became unreadable gets here: the same rewrite passed at open.
    console.error("fixed ZIP:", error);
  }
}
