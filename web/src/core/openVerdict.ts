// The verdict of an opened archive, put together: the listing's inspection, the raw ZIP
// directory's and the findings outside the listed entries, and which listed files it blocks.
import { mergeInspections, type Finding, type InspectionResult } from "./findings";
import type { ListingEntry } from "./listing";

/** The listing's inspection joined with the raw directory's verdict and the findings outside the entries. */
export function combineVerdicts(
  listed: InspectionResult,
  directory: Pick<InspectionResult, "findings" | "blocked" | "blockedEntries"> | null,
  outside: readonly Finding[],
): InspectionResult {
  const merged = directory ? mergeInspections(listed, directory) : listed;
  return outside.length ? mergeInspections(merged, { findings: outside, blocked: [] }) : merged;
}

/** Whether the inspection blocks an entry: by its position in the archive, or by its exact raw path. */
export function blockedBy(inspection: InspectionResult): (entry: ListingEntry) => boolean {
  const names = new Set(inspection.blocked);
  const positions = new Set(inspection.blockedEntries ?? []);
  return (entry) => (entry.index !== undefined && positions.has(entry.index)) || names.has(entry.rawPath);
}
