// The dashboard's fixed Korean formats. Sizes share the main page's rule.
export { formatSize } from "../core/listing";

const countFormat = new Intl.NumberFormat("ko-KR", { useGrouping: true });
const dateTimeFormat = new Intl.DateTimeFormat("ko-KR", { dateStyle: "medium", timeStyle: "short" });

/** A number in the Korean locale's format, with digit grouping. */
export function formatCount(value: number): string {
  return countFormat.format(value);
}

/** A time text in the Korean locale (medium date, short time), in the viewer's time zone. */
export function formatDateTime(time: string | number | Date): string {
  const date = time instanceof Date ? time : new Date(time);
  // A time that does not parse is shown as given rather than as a formatter error.
  return Number.isFinite(date.getTime()) ? dateTimeFormat.format(date) : String(time);
}
