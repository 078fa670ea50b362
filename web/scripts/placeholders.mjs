// Which site settings still hold the shipped placeholder values: the reserved ".test" and
// "example" names, all-zero numbers and the sample operator lines. The site build prints them,
// so nobody publishes the placeholders by mistake.
const placeholderPatterns = [
  /(^|[^a-z0-9-])[a-z0-9-]+\.test($|[^a-z0-9-])/i,
  /(^|[^a-z0-9-])example\.(com|org|net)($|[^a-z0-9])/i,
  /\bexample street\b|\btest city\b/i,
  /\b0{2,}-0{2,}\b|0000/,
  /홍길동|테스트/,
  /^test\./,
];

/** [dotted key, value] for every string setting that looks like a placeholder. */
export function placeholderSettings(settings, prefix = "") {
  const found = [];
  for (const [key, value] of Object.entries(settings)) {
    const name = prefix ? `${prefix}.${key}` : key;
    if (typeof value === "string" && placeholderPatterns.some((p) => p.test(value))) found.push([name, value]);
    else if (value && typeof value === "object" && !Array.isArray(value))
      found.push(...placeholderSettings(value, name));
  }
  return found;
}
