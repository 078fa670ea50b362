// The shared safety report: the small record a share link carries in its "#r=" fragment,
// how it is written and how a received one is checked. Nothing of the archive's content travels.

import type { InspectionResult, Severity, VerdictLevel } from "../core/findings";
import { fileCategories, type ArchiveSummary } from "../core/summary";

/** code, count, severity */
export type ReportFinding = [string, number, Severity];

export interface ShareReport {
  v: 1;
  name?: string;
  type: string | null;
  files: number;
  size: number;
  level: VerdictLevel;
  blocked: number;
  cats: Record<string, number>;
  findings: ReportFinding[];
  encoding?: string;
}

/** What a report needs of the archive summary and of the inspection. */
export type ReportSummary = Pick<ArchiveSummary, "files" | "totalSize" | "byCategory">;
export type ReportInspection = Pick<InspectionResult, "level" | "findings" | "blocked">;

export const REPORT_CATEGORIES: ReadonlySet<string> = new Set(fileCategories);
export const REPORT_ENCODINGS: ReadonlySet<string> = new Set([
  "utf-8",
  "euc-kr",
  "shift_jis",
  "gbk",
  "big5",
  "ibm866",
  "windows-1251",
]);
const LEVELS: ReadonlySet<unknown> = new Set(["safe", "caution", "danger"]);
const SEVERITIES: ReadonlySet<unknown> = new Set(["info", "warn", "danger"]);

export const MAX_NAME_UNITS = 200;
export const MAX_LINK_TEXT = 8000;
export const MAX_FINDINGS = 40;
/** Receivers accept integers below 10^15. */
export const REPORT_INTEGER_LIMIT = 1_000_000_000_000_000;

export const TYPE_PATTERN = /^[a-z0-9.+]{1,12}$/;
const CODE_PATTERN = /^[A-Z_]{3,40}$/;

export function isReportInteger(value: unknown): value is number {
  return typeof value === "number" && Number.isInteger(value) && value >= 0 && value < REPORT_INTEGER_LIMIT;
}

// Counts an archive declares can reach 10^15 (a hostile ZIP64 header); a link carrying them would be
// ignored by every receiver, so the sender caps them at the largest value a receiver accepts.
function sendable(n: number): number {
  return Math.min(n, REPORT_INTEGER_LIMIT - 1);
}

function categoryCounts(byCategory: ReportSummary["byCategory"]): Record<string, number> {
  const cats: Record<string, number> = {};
  for (const [category, stat] of byCategory) cats[category] = sendable(stat.count);
  return cats;
}

export function buildReport(
  name: string | null,
  type: string | null,
  summary: ReportSummary,
  inspection: ReportInspection,
  encoding?: string | null,
): ShareReport {
  const report: Partial<ShareReport> & { v: 1 } = { v: 1 };
  if (name) report.name = name.slice(0, MAX_NAME_UNITS);
  report.type = type;
  report.files = sendable(summary.files);
  report.size = sendable(summary.totalSize);
  report.level = inspection.level;
  report.blocked = sendable(inspection.blocked.length);
  report.cats = categoryCounts(summary.byCategory);
  report.findings = inspection.findings.map((f): ReportFinding => [f.code, sendable(f.count), f.severity]);
  if (encoding) report.encoding = encoding;
  return report as ShareReport;
}

function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

export function encodeReport(report: ShareReport): string {
  // JSON.stringify keeps non-ASCII as itself and writes a lone surrogate as a \u escape.
  const bytes = new TextEncoder().encode(JSON.stringify(report));
  return bytesToBase64(bytes).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

export function decodeReport(text: string): ShareReport | null {
  try {
    if (text.length > MAX_LINK_TEXT) return null;
    let b64 = text.replace(/-/g, "+").replace(/_/g, "/");
    while (b64.length % 4 !== 0) b64 += "=";
    // atob is the forgiving-base64 decode: ASCII whitespace ignored, anything else invalid throws.
    const binary = atob(b64);
    const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
    const json = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
    return validateReport(JSON.parse(json));
  } catch {
    return null;
  }
}

function has(record: object, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(record, key);
}

function isFinding(value: unknown): boolean {
  return (
    Array.isArray(value) &&
    value.length === 3 &&
    typeof value[0] === "string" &&
    CODE_PATTERN.test(value[0]) &&
    isReportInteger(value[1]) &&
    SEVERITIES.has(value[2])
  );
}

function isCategoryCounts(value: unknown): boolean {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  return Object.entries(value).every(([key, count]) => REPORT_CATEGORIES.has(key) && isReportInteger(count));
}

/** Returns the value itself when it is a valid report (extra fields kept), else null. */
export function validateReport(value: unknown): ShareReport | null {
  if (typeof value !== "object" || value === null) return null;
  const r = value as Record<string, unknown>;
  if (r.v !== 1) return null;
  if (!LEVELS.has(r.level)) return null;
  if (!isReportInteger(r.files) || !isReportInteger(r.size) || !isReportInteger(r.blocked)) return null;
  if (has(r, "name") && !(typeof r.name === "string" && r.name.length <= MAX_NAME_UNITS)) return null;
  if (!has(r, "type")) return null;
  if (r.type !== null && !(typeof r.type === "string" && TYPE_PATTERN.test(r.type))) return null;
  if (has(r, "encoding") && !(typeof r.encoding === "string" && REPORT_ENCODINGS.has(r.encoding))) return null;
  if (!has(r, "cats") || !isCategoryCounts(r.cats)) return null;
  if (!Array.isArray(r.findings) || r.findings.length > MAX_FINDINGS || !r.findings.every(isFinding)) return null;
  return value as ShareReport;
}

/** The report's type field for an archive extension: kept only when a receiver accepts it. */
export function reportType(extension: string): string | null {
  return TYPE_PATTERN.test(extension) ? extension : null;
}
