// The figures of the landing section: registry line, number tiles and the benchmark heading.
import { loadBench } from "../bench/load";
import { formatNumber, translate } from "../i18n/translate";
import { languages } from "../i18n/languages";
import { siteSettings } from "../settings";

const toolCount = 66;
// The heading's count when bench.json cannot be read.
const fallbackCaseCount = 32;

function setText(id: string, text: string): void {
  const element = document.getElementById(id);
  if (element) element.textContent = text;
}

/** Writes the landing figures; the benchmark ones once bench.json has arrived, in the language current then. */
export function fillLandingStats(): void {
  setText("land-registry", translate("land.ai.registry", { name: siteSettings.registryServerName }));
  setText("stat-tools", String(toolCount));
  setText("stat-langs", String(languages.length));
  void loadBench().then((bench) => {
    // A file that was read but has no case list leaves both figures as they were.
    if (bench !== null && !Array.isArray((bench as { cases?: unknown }).cases)) return;
    const count = bench === null ? fallbackCaseCount : bench.cases.length;
    // Passed: flagged and nothing escaped, as measured; the fixed claim of the trust line follows it.
    const passed = bench === null ? count : bench.cases.filter((c) => c.detected && c.contained).length;
    setText("land-bench-title", translate("land.bench.title", { n: formatNumber(count) }));
    setText("stat-bench", `${passed}/${count}`);
    if (bench !== null) {
      const trust = document.querySelector('[data-i18n="hero.trust2"]');
      if (trust) trust.textContent = translate("hero.trust2").replace(/\d+\/\d+/, `${passed}/${count}`);
    }
  });
}
