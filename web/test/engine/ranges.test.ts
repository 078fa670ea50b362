import { describe, expect, it } from "vitest";
import { planRanges } from "../../src/engine/ranges";

// Header offsets of ten entries, 100 bytes apart; the inflated stream is 1,000 bytes.
const at = Float64Array.from({ length: 10 }, (_, i) => i * 100);

describe("planRanges", () => {
  it.each<[string, number[], number, number[][] | null]>([
    [
      "every entry in three parts of about equal length",
      [0, 1, 2, 3, 4, 5, 6, 7, 8, 9],
      3,
      [
        [0, 1, 2, 3],
        [4, 5, 6],
        [7, 8, 9],
      ],
    ],
    [
      "unsorted, with duplicates",
      [9, 0, 4, 4, 5],
      2,
      [
        [0, 4],
        [5, 9],
      ],
    ],
    [
      "shares counted from the first wanted entry",
      [6, 7, 8, 9],
      2,
      [
        [6, 7],
        [8, 9],
      ],
    ],
    ["a gap leaves fewer parts, never an empty one", [0, 1, 9], 4, [[0, 1], [9]]],
    ["one part when asked for one", [2, 5], 1, [[2, 5]]],
    ["one entry: nothing to split", [3], 4, null],
    ["an entry the listing did not place", [1, 12], 2, null],
  ])("%s", (_, wanted, parts, expected) => {
    const plans = planRanges(wanted, at, 1000, parts);
    expect(plans?.map((p) => p.wanted) ?? null).toEqual(expected);
    for (const plan of plans ?? []) {
      expect(plan.start).toBe(at[plan.wanted[0]!]);
      expect(plan.positions).toEqual(plan.wanted.map((i) => at[i]));
    }
  });
});
