// Files as the pickers hand them over, and what the compress list shows of them.
export function fileOf(name: string, text: string, relativePath = ""): File {
  const file = new File([text], name);
  Object.defineProperty(file, "webkitRelativePath", { value: relativePath });
  return file;
}

/** A picked file that has gone away by the time it is read. */
export function vanishedFile(name: string): File {
  const file = fileOf(name, "");
  Object.defineProperty(file, "arrayBuffer", {
    value: () => Promise.reject(new DOMException("gone", "NotFoundError")),
  });
  return file;
}

export function rowsOf(list: HTMLElement): string[][] {
  return [...list.querySelectorAll("li")].map((row) =>
    [...row.querySelectorAll("span")].map((s) => s.textContent ?? ""),
  );
}

/** Counts the list's redraws: the records of one drawing reach the observer in one batch. */
export function countRedraws(list: HTMLElement): () => number {
  let count = 0;
  new MutationObserver(() => {
    count += 1;
  }).observe(list, { childList: true });
  return () => count;
}
