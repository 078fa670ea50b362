import { describe, expect, it } from "vitest";
import { gaugeValues } from "../../src/bench/gauge";

describe("gaugeValues", () => {
  it.each([
    // value, total, pct, full
    [33, 33, 100, true],
    [32, 33, 97, false],
    [23, 40, 58, false], // 57.5 rounds up, where floating point would give 57
    [7, 8, 88, false], // 87.5
    [1, 8, 13, false], // 12.5
    [1, 3, 33, false],
    [2, 3, 67, false],
    [0, 0, 0, true],
    [0, 5, 0, false],
    [1, 200, 1, false], // 0.5
    [1, 201, 0, false],
  ])("%i of %i is %i%%, full %s", (value, total, pct, full) => {
    const g = gaugeValues(value, total);
    expect(g.pct).toBe(pct);
    expect(g.full).toBe(full);
  });

  it("writes the ring dash as plain decimals", () => {
    expect(gaugeValues(33, 33)).toMatchObject({ dashArray: "232.4778563656447", dashOffset: "0" });
    const g = gaugeValues(32, 33);
    expect(Number(g.dashOffset)).toBeCloseTo(232.4778563656447 * 0.03, 10);
    expect(g.dashOffset).toMatch(/^\d+\.\d+$/);
    expect(gaugeValues(0, 5).dashOffset).toBe("232.4778563656447");
  });
});
