// The release downloads as a horizontal bar chart, drawn as SVG elements (no markup text).
import { formatCount } from "./format";

const svgNs = "http://www.w3.org/2000/svg";
const rowHeight = 26;
const barStart = 92;
const barSpan = 306;

export interface ChartItem {
  readonly label: string;
  readonly value: number;
}

function svg<K extends keyof SVGElementTagNameMap>(
  tag: K,
  attributes: Record<string, string | number>,
): SVGElementTagNameMap[K] {
  const element = document.createElementNS(svgNs, tag);
  for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, String(value));
  return element;
}

function svgText(x: number, y: number, fill: string, text: string): SVGTextElement {
  const element = svg("text", { x, y, fill, "font-size": 12 });
  element.textContent = text;
  return element;
}

export function drawDownloadChart(items: readonly ChartItem[]): SVGSVGElement {
  const max = Math.max(1, ...items.map((item) => item.value));
  const root = svg("svg", {
    viewBox: `0 0 460 ${rowHeight * items.length + 6}`,
    width: "100%",
    role: "img",
    "aria-label": `버전별 다운로드: ${items.map((item) => `${item.label} ${item.value}`).join(", ")}`,
  });
  items.forEach((item, i) => {
    const y = rowHeight * i + 4;
    const width = Math.max(2, Math.round((item.value / max) * barSpan));
    root.append(
      svgText(0, y + 13, "var(--muted)", item.label),
      svg("rect", { x: barStart, y, width, height: 16, rx: 4, fill: "var(--brand)" }),
      svgText(barStart + width + 6, y + 13, "var(--ink)", formatCount(item.value)),
    );
  });
  return root;
}
