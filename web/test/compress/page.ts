// The intro's compress section as the page holds it, for DOM tests of compress mode.
export const compressSection = `
  <div id="modes"><button id="mode-inspect" class="on"></button><button id="mode-compress"></button></div>
  <label id="drop" class="drop"></label>
  <div id="compress" hidden>
    <label id="cdrop" class="drop" tabindex="0">
      <input id="cfiles" type="file" multiple hidden>
      <input id="cdir" type="file" webkitdirectory hidden>
      <b>Drop files</b>
      <button id="cpick" type="button"></button>
      <button id="cpickdir" type="button"></button>
    </label>
    <ul id="clist"></ul>
    <div id="cactions" hidden><span id="ccount"></span><button id="cmake"></button><button id="cclear"></button></div>
  </div>
  <p id="error" hidden></p>
`;

export function fileOf(name: string, text: string, relativePath = ""): File {
  const file = new File([text], name);
  Object.defineProperty(file, "webkitRelativePath", { value: relativePath });
  return file;
}

/** A picked file that has gone away by the time it is read. */
export function vanishedFile(name: string): File {
  const file = fileOf(name, "");
  Object.defineProperty(file, "arrayBuffer", { value: () => Promise.reject(new DOMException("gone", "NotFoundError")) });
  return file;
}

export function rowsOf(list: HTMLElement): string[][] {
  return [...list.querySelectorAll("li")].map((row) => [...row.querySelectorAll("span")].map((s) => s.textContent ?? ""));
}

/** Counts the list's redraws: the records of one drawing reach the observer in one batch. */
export function countRedraws(list: HTMLElement): () => number {
  let count = 0;
  new MutationObserver(() => {
    count += 1;
  }).observe(list, { childList: true });
  return () => count;
}
