// How numbers are written per language; the same truths hold in Node's ICU and in Chromium.
export const numberCases: readonly (readonly [language: string, value: number, written: string])[] = [
  ["en", 1234, "1,234"],
  ["en", 0, "0"],
  ["en", 1234567.891, "1,234,567.891"],
  ["en", 2.71828, "2.718"],
  ["ko", 1234, "1,234"],
  ["de", 1234, "1.234"],
  ["de", 1234.5, "1.234,5"],
  ["es", 1234, "1234"], // Spanish groups only from five digits on
  ["es", 12345, "12.345"],
  ["fr", 1234, "1\u202f234"],
  ["fr", 0.5, "0,5"],
  ["ru", 1234, "1\u00a0234"],
  ["ru", 1234.25, "1\u00a0234,25"],
];
