// The figures of the landing section: registry line, number tiles and the benchmark heading.
// Every benchmark claim is read from bench.json; without it the page claims nothing.
import { loadBench } from "../bench/load";
import { formatNumber, translate } from "../i18n/translate";
import { languages } from "../i18n/languages";
import { siteSettings } from "../settings";

const toolCount = 66;

function setText(id: string, text: string): void {
  const element = document.getElementById(id);
  if (element) element.textContent = text;
}

/** A benchmark claim: shown with its measured text, or hidden when nothing was measured. */
function setClaim(id: string, text: string | null): void {
  const element = document.getElementById(id);
  if (!element) return;
  element.textContent = text ?? "";
  element.hidden = text === null;
}

/** Writes the landing figures; the benchmark ones once bench.json has arrived, in the language current then. */
export function fillLandingStats(): void {
  setText("land-registry", translate("land.ai.registry", { name: siteSettings.registryServerName }));
  setText("stat-tools", String(toolCount));
  setText("stat-langs", String(languages.length));
  void loadBench().then((bench) => {
    // A file that was read but has no case list leaves both figures as they were.
    if (bench !== null && !Array.isArray((bench as { cases?: unknown }).cases)) return;
    if (bench === null) {
      setText("land-bench-title", translate("bench.title"));
      setText("stat-bench", "—");
      setClaim("hero-bench", null);
      setClaim("land-bench-body", null);
      return;
    }
    const { cases } = bench;
    const n = cases.length;
    const flagged = cases.filter((c) => c.detected).length;
    const contained = cases.filter((c) => c.contained).length;
    // Passed: flagged and nothing escaped, as measured.
    const passed = cases.filter((c) => c.detected && c.contained).length;
    setText("land-bench-title", translate("land.bench.title", { n: formatNumber(n) }));
    setText("stat-bench", `${passed}/${n}`);
    setClaim("hero-bench", translate("hero.trust2", { passed, n }));
    setClaim(
      "land-bench-body",
      translate("land.bench.body", {
        flagged: formatNumber(flagged),
        contained: formatNumber(contained),
        n: formatNumber(n),
      }),
    );
  });
}
