// Release versions: tags carry a leading "v"; versions compare by their first three numeric parts.

/** The tag with one leading "v" removed; none stays none. */
export function stripVersionPrefix(tag: string | null | undefined): string | null {
  if (tag === null || tag === undefined) return null;
  return tag.startsWith("v") ? tag.slice(1) : tag;
}

// An empty part reads as 0; anything else must be a plain decimal number.
function readPart(part: string | undefined): number {
  if (part === undefined || part === "") return 0;
  return /^[0-9]+$/.test(part) ? Number(part) : Number.NaN;
}

/**
 * Whether version a is greater than b, comparing the first three dot-separated parts as numbers
 * (so 25.1 equals 25.01). A part that is not a number is never greater and ends the comparison.
 */
export function isVersionGreater(a: string, b: string): boolean {
  const left = a.split(".");
  const right = b.split(".");
  for (let i = 0; i < 3; i++) {
    const x = readPart(left[i]);
    const y = readPart(right[i]);
    if (Number.isNaN(x) || Number.isNaN(y)) return false;
    if (x !== y) return x > y;
  }
  return false;
}
