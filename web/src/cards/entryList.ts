// The entry list: at most 500 rows of the items matching the filter, and the selection.
import { baseName } from "../core/listing";
import { categoryOf } from "../core/summary";
import { formatNumber, translate } from "../i18n";
import { formatByteSize } from "../i18n/size";
import { pageState, type ResultItem } from "../page/state";
import { renderPreview } from "../preview/render";
import { byId, makeElement } from "../views/dom";
import { nameElement, visibleName } from "../views/names";

/** Rows drawn at most; matching items beyond are only counted. */
export const rowLimit = 500;

/**
 * The folder part shown before the base name: everything up to the last "/" before it. A path
 * ending in "/" (a file entry whose engine path ends so) would otherwise show its name twice.
 */
export function folderPart(path: string): string {
  const withoutTrailing = path.replace(/\/+$/, "");
  return withoutTrailing.slice(0, withoutTrailing.lastIndexOf("/") + 1);
}

export function matchingItems(items: readonly ResultItem[], filterText: string): ResultItem[] {
  const needle = filterText.trim().toLowerCase();
  if (!needle) return [...items];
  return items.filter((item) => item.entry.path.toLowerCase().includes(needle));
}

/** The folder part with a line-break chance after each "/", so long paths wrap between folders, not inside a name. */
function folderElement(folder: string): HTMLElement {
  // An isolate like every name, with a break opportunity after each "/".
  const element = nameElement("", "dir");
  for (const segment of folder.split(/(?<=\/)/)) element.append(visibleName(segment), makeElement("wbr"));
  return element;
}

/** The row's accessible name: the whole path in its visible form, the size, and "blocked" when it is. */
function rowName(item: ResultItem, size: string): string {
  const name = `${visibleName(item.entry.path)}, ${size}`;
  return item.blocked ? translate("list.blockedName", { name }) : name;
}

// Arrow keys, Home and End move between rows; Enter and Space choose one for the preview.
const rowMoves: ReadonlyMap<string, (row: HTMLTableRowElement) => Element | null | undefined> = new Map([
  ["ArrowDown", (row: HTMLTableRowElement) => row.nextElementSibling],
  ["ArrowUp", (row: HTMLTableRowElement) => row.previousElementSibling],
  ["Home", (row: HTMLTableRowElement) => row.parentElement?.firstElementChild],
  ["End", (row: HTMLTableRowElement) => row.parentElement?.lastElementChild],
]);

function rowOf(item: ResultItem): HTMLTableRowElement {
  const selected = item === pageState.selectedItem;
  const row = makeElement("tr", selected ? "selected" : undefined);
  row.tabIndex = 0;
  row.setAttribute("role", "option");
  row.setAttribute("aria-selected", String(selected));
  const path = item.entry.path;
  const size = formatByteSize(item.entry.size);
  row.setAttribute("aria-label", rowName(item, size));
  const name = makeElement("td", "name");
  name.append(makeElement("span", `ico cat-${categoryOf(path)}`));
  const folder = folderPart(path);
  if (folder) name.append(folderElement(folder));
  name.append(nameElement(baseName(path), "file"));
  if (item.blocked) name.append(makeElement("span", "tag danger", translate("tag.blocked")));
  row.append(name, makeElement("td", "size", size));
  row.addEventListener("click", () => selectItem(item));
  row.addEventListener("keydown", (event) => {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault(); // Space would scroll the list
      selectItem(item);
      return;
    }
    const target = rowMoves.get(event.key)?.(row);
    if (target instanceof HTMLElement) {
      event.preventDefault();
      target.focus();
    }
  });
  return row;
}

export function renderListing(): void {
  const matches = matchingItems(pageState.currentItems, byId<HTMLInputElement>("filter").value);
  const body = makeElement("tbody");
  // The rows are the list box's options; the table's own row and cell roles stay out of the way.
  body.setAttribute("role", "presentation");
  for (const item of matches.slice(0, rowLimit)) body.append(rowOf(item));
  byId("list").replaceChildren(body);
  const more = matches.length - rowLimit;
  byId("list-more").textContent = more > 0 ? translate("list.more", { n: formatNumber(more) }) : "";
  // Entries the list folds away (one path twice, or a file where a folder would be) were still
  // judged by the safety check; say so rather than let them vanish.
  const merged = pageState.mergedEntries;
  const note = byId("list-merged");
  note.textContent = merged > 0 ? translate("list.merged", { n: formatNumber(merged) }) : "";
  note.hidden = merged === 0;
}

export function selectItem(item: ResultItem): void {
  const list = byId("list");
  const hadFocus = list.contains(document.activeElement);
  pageState.selectedItem = item;
  renderListing();
  // The rows were replaced: keep keyboard focus on the chosen one.
  if (hadFocus) list.querySelector<HTMLElement>("tr.selected")?.focus();
  void renderPreview();
}
