// Numbers behind one benchmark gauge: the percentage and the ring's dash pattern.

/** Circumference of the gauge ring (radius 37 in an 84 × 84 view box). */
export const RING_CIRCUMFERENCE = 2 * Math.PI * 37;

export interface GaugeValues {
  pct: number;
  full: boolean;
  dashArray: string;
  dashOffset: string;
}

/** value / total as a whole percentage, halves rounded up, in integer arithmetic (23 of 40 is 58). */
export function gaugePercent(value: number, total: number): number {
  if (total <= 0) return 0;
  return Math.floor((200 * value + total) / (2 * total));
}

export function gaugeValues(value: number, total: number): GaugeValues {
  const pct = gaugePercent(value, total);
  return {
    pct,
    full: value >= total,
    dashArray: String(RING_CIRCUMFERENCE),
    dashOffset: String((RING_CIRCUMFERENCE * (100 - pct)) / 100),
  };
}
