// Small page helpers every view uses: element lookup and creation, the error and status lines,
// and dropping the address fragment. Text always goes in as text content, never as markup.

/** The page element with that id (the page's fixed elements always exist). */
export function byId<T extends HTMLElement = HTMLElement>(id: string): T {
  return document.getElementById(id) as T;
}

/** A new element; the class only when not empty, the text whenever one is given ("" included). */
export function makeElement<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  className?: string,
  text?: string,
): HTMLElementTagNameMap[K] {
  const element = document.createElement(tag);
  if (className) element.className = className;
  if (text !== undefined) element.textContent = text;
  return element;
}

export function makeButton(label: string, className: string, onClick: (event: MouseEvent) => void): HTMLButtonElement {
  const button = makeElement("button", className, label);
  button.type = "button";
  button.addEventListener("click", onClick);
  return button;
}

/** The open flow's error line, above every view: hidden for an empty or absent text, else brought into sight. */
export function showError(text?: string): void {
  const line = byId("error");
  line.textContent = text ?? "";
  line.hidden = !text;
  if (text) line.scrollIntoView?.({ block: "nearest" });
}

/** The result view's status line, shown with the text; a list that went with an earlier text goes. */
export function showStatus(text: string): void {
  const line = byId("status");
  line.textContent = text;
  line.hidden = false;
  hideStatusList();
}

/** The status line and its list hidden (a new archive was opened). */
export function hideStatus(): void {
  byId("status").hidden = true;
  hideStatusList();
}

function hideStatusList(): void {
  const list = byId("failed-list");
  if (!list || list.hidden) return;
  list.hidden = true;
  list.replaceChildren();
}

// A status text that follows the language: how to write it, and what it wrote last.
let followingStatus: { render: () => string; shown: string } | null = null;

/** The status line with a text written again in the new language after a change of language. */
export function showStatusFollowingLanguage(render: () => string): void {
  const shown = render();
  showStatus(shown);
  followingStatus = { render, shown };
}

/** After a change of language: rewrites the status line, unless another text has replaced it since. */
export function redrawStatus(): void {
  const line = byId("status");
  if (!followingStatus || line.hidden || line.textContent !== followingStatus.shown) return;
  followingStatus.shown = followingStatus.render();
  line.textContent = followingStatus.shown;
}

/** Drops the fragment without a new history entry and without a hashchange event. */
export function clearHash(): void {
  if (!location.hash && !location.href.endsWith("#")) return;
  history.replaceState(history.state, "", location.pathname + location.search);
}

/** A drop zone: marked "over" while files hover, and handed the dropped files (never none). */
export function onFileDrop(zone: HTMLElement, take: (files: FileList) => void): void {
  zone.addEventListener("dragover", (event) => {
    event.preventDefault();
    zone.classList.add("over");
  });
  zone.addEventListener("dragleave", () => zone.classList.remove("over"));
  zone.addEventListener("drop", (event) => {
    event.preventDefault();
    zone.classList.remove("over");
    const files = event.dataTransfer?.files;
    if (files && files.length > 0) take(files);
  });
}
