// The guide page's copy buttons: one above every code block, copying the block's plain text.

const resetAfterMs = 1500;

/** The text a block's button copies: its first code element's, else its own. */
export function blockText(pre: HTMLElement): string {
  const code = pre.querySelector("code");
  return (code ?? pre).textContent ?? "";
}

export function addCopyButtons(doc: Document): void {
  for (const pre of Array.from(doc.querySelectorAll("pre"))) {
    const button = doc.createElement("button");
    button.className = "btn copy";
    button.type = "button";
    button.textContent = "복사";
    button.addEventListener("click", () => {
      // Without a clipboard (plain http, refused access) the click has no visible effect.
      Promise.resolve()
        .then(() => navigator.clipboard.writeText(blockText(pre)))
        .then(
          () => {
            button.textContent = "복사됨";
            setTimeout(() => {
              button.textContent = "복사";
            }, resetAfterMs);
          },
          () => undefined,
        );
    });
    pre.parentNode?.insertBefore(button, pre);
  }
}
