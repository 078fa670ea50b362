// Page helpers of the dashboard. Every text goes in as text content, never as markup, and a link
// is made only from an http(s) address: release names, file names and addresses come from outside.
import { byId, makeElement } from "../views/dom";
import type { CheckState, KpiCard } from "./derive";

export { byId, makeElement };

/** The address when it is an absolute http or https URL, else null. */
export function httpAddress(address: string): string | null {
  try {
    const url = new URL(address);
    return url.protocol === "https:" || url.protocol === "http:" ? url.href : null;
  } catch {
    return null;
  }
}

/**
 * A link opening in a new browsing context. An address that is not http(s) gets no target at all,
 * so the text shows as plain text.
 */
export function makeLink(address: string, text: string): HTMLAnchorElement {
  const link = makeElement("a", undefined, text);
  const href = httpAddress(address);
  if (href !== null) {
    link.href = href;
    link.target = "_blank";
    link.rel = "noopener noreferrer";
  }
  return link;
}

const pillClass = (state: CheckState) => (state === true ? "ok" : state === false ? "bad" : "wait");

export function statusPill(state: CheckState, text: string): HTMLSpanElement {
  return makeElement("span", `pill ${pillClass(state)}`, text);
}

export type Cell = string | Node;

const fill = (cell: HTMLElement, content: Cell) => {
  if (typeof content === "string") cell.textContent = content;
  else cell.append(content);
  return cell;
};

export function makeTable(
  headers: readonly string[],
  rows: readonly (readonly Cell[])[],
  numeric: readonly number[] = [],
): HTMLTableElement {
  const table = makeElement("table");
  const head = makeElement("tr");
  headers.forEach((text) => head.append(makeElement("th", undefined, text)));
  const thead = makeElement("thead");
  thead.append(head);
  table.append(thead);
  const body = makeElement("tbody");
  for (const row of rows) {
    const line = makeElement("tr");
    row.forEach((content, column) =>
      line.append(fill(makeElement("td", numeric.includes(column) ? "num" : undefined), content)),
    );
    body.append(line);
  }
  table.append(body);
  return table;
}

export function makeDefinitionList(pairs: readonly (readonly [string, Cell])[]): HTMLDListElement {
  const list = makeElement("dl");
  for (const [label, value] of pairs) list.append(makeElement("dt", undefined, label), fill(makeElement("dd"), value));
  return list;
}

export function makeKpiCard(card: KpiCard): HTMLDivElement {
  const box = makeElement("div", "kpi");
  box.append(
    makeElement("div", "label", card.label),
    makeElement("div", "value", card.value),
    makeElement("div", "sub", card.sub),
  );
  return box;
}
