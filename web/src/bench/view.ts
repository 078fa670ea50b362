// The safety benchmark view ("#benchmark"): two gauges and the table of cases from bench.json.
import { currentLanguage, formatNumber, translate } from "../i18n/translate";
import { byId, makeButton, makeElement } from "../views/dom";
import { gaugeValues } from "./gauge";
import { loadBench, type BenchCase } from "./load";

const SVG = "http://www.w3.org/2000/svg";

function ring(className: string): SVGCircleElement {
  const circle = document.createElementNS(SVG, "circle");
  circle.setAttribute("class", className);
  circle.setAttribute("cx", "42");
  circle.setAttribute("cy", "42");
  circle.setAttribute("r", "37");
  return circle;
}

export function renderGauge(value: number, total: number, label: string): HTMLElement {
  const g = gaugeValues(value, total);
  const gauge = makeElement("div", g.full ? "gauge" : "gauge partial");
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("viewBox", "0 0 84 84");
  const fg = ring("ring-fg");
  fg.setAttribute("stroke-dasharray", g.dashArray);
  fg.setAttribute("stroke-dashoffset", g.dashOffset);
  svg.append(ring("ring-bg"), fg);

  const caption = makeElement("div", "gauge-label");
  const line = makeElement("div");
  line.append(makeElement("span", "pct", `${g.pct}%`), " · ", makeElement("span", "", label));
  caption.append(makeElement("b", "", `${formatNumber(value)}/${formatNumber(total)}`), line);
  gauge.append(svg, caption);
  return gauge;
}

function mark(ok: boolean): HTMLTableCellElement {
  return makeElement("td", ok ? "mark ok" : "mark bad", ok ? "✓" : "✗");
}

function caseRow(benchCase: BenchCase, korean: boolean): HTMLTableRowElement {
  const row = makeElement("tr");
  const title = makeElement("td", "", korean ? benchCase.title.ko : benchCase.title.en);
  title.append(makeElement("span", "cat-tag", benchCase.category));
  row.append(title, mark(benchCase.detected), mark(benchCase.contained));
  return row;
}

/** Counts the renders, so that a slower earlier one never adds to a newer card. */
let renderCount = 0;

export async function renderBench(onBack: () => void): Promise<void> {
  const ticket = ++renderCount;
  const card = byId("bench-card");
  card.replaceChildren(makeElement("h2", "archive-name", translate("bench.title")));
  const bench = await loadBench();
  if (ticket !== renderCount) return;
  if (!bench) {
    card.append(makeElement("p", "error", translate("err.open")));
    return;
  }
  const total = bench.cases.length;
  const detected = bench.cases.filter((c) => c.detected).length;
  const contained = bench.cases.filter((c) => c.contained).length;

  const gauges = makeElement("div", "gauges");
  gauges.append(
    renderGauge(detected, total, translate("bench.detected")),
    renderGauge(contained, total, translate("bench.contained")),
  );
  card.append(makeElement("p", "muted", translate("bench.subtitle")), gauges);
  if (detected >= total && contained >= total) {
    card.append(makeElement("p", "bench-note", `✓ ${translate("bench.perfect")}`));
  }
  card.append(makeElement("p", "", translate("bench.intro", { n: formatNumber(total) })));

  const head = makeElement("tr");
  for (const key of ["bench.case", "bench.detected", "bench.contained"])
    head.append(makeElement("th", "", translate(key)));
  const thead = makeElement("thead");
  thead.append(head);
  const tbody = makeElement("tbody");
  const korean = currentLanguage() === "ko";
  for (const benchCase of bench.cases) tbody.append(caseRow(benchCase, korean));
  const table = makeElement("table", "bench");
  table.append(thead, tbody);
  const scroll = makeElement("div", "list-scroll");
  scroll.append(table);

  const actions = makeElement("div", "report-actions");
  actions.append(makeButton(translate("bench.back"), "btn", onBack));
  card.append(
    scroll,
    makeElement(
      "p",
      "muted",
      translate("bench.meta", { version: bench.version, engine: bench.engine, date: bench.generatedAt }),
    ),
    actions,
  );
}
