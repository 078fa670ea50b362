// How one extraction of a gzip-compressed tar splits into walks that run at once: contiguous runs
// of the wanted entries, cut where the inflated stream crosses each equal share of its length.

/** One walk: the wanted entries (positions in the listing's walk, ascending) and their header offsets. */
export interface RangePlan {
  /** Offset in the inflated stream of the first entry's header: where the walk starts. */
  start: number;
  wanted: number[];
  positions: number[];
}

/**
 * Splits the wanted entries into at most `parts` runs of about equal inflated length. Null when
 * an entry is one the listing did not place, or fewer than two entries are wanted.
 */
export function planRanges(
  indexes: readonly number[],
  at: Float64Array,
  size: number,
  parts: number,
): RangePlan[] | null {
  const wanted = [...new Set(indexes)].sort((a, b) => a - b);
  if (wanted.length < 2 || !wanted.every((i) => Number.isInteger(i) && i >= 0 && i < at.length)) return null;
  const from = at[wanted[0]!]!;
  const share = (size - from) / parts;
  const plans: RangePlan[] = [];
  let current: RangePlan | null = null;
  let next = from + share;
  for (const i of wanted) {
    const position = at[i]!;
    if (!current || (plans.length < parts && position >= next)) {
      while (position >= next) next += share;
      current = { start: position, wanted: [], positions: [] };
      plans.push(current);
    }
    current.wanted.push(i);
    current.positions.push(position);
  }
  return plans;
}
