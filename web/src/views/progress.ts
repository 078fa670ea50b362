// The progress line of long work (an open, an extraction): it appears only once the work has
// run for half a second, shows counts and bytes, and may offer Cancel.
import { translate } from "../i18n/translate";
import { makeButton, makeElement } from "./dom";

export interface ProgressLine {
  /** The latest text; drawn when the line shows (at most every 100 ms). */
  update(text: string): void;
  /** The work has ended: the line goes. */
  finish(): void;
}

const showAfterMs = 500;
const redrawEveryMs = 100;

export function startProgress(onCancel?: () => void): ProgressLine {
  let text = "";
  let line: HTMLElement | null = null;
  let label: HTMLElement | null = null;
  let drawn = 0;
  let ended = false;
  const draw = () => {
    if (!label) return;
    label.textContent = text;
    drawn = Date.now();
  };
  const timer = setTimeout(() => {
    if (ended) return;
    line = makeElement("div", "progress-line");
    line.id = "progress";
    line.setAttribute("role", "status");
    label = makeElement("span", "progress-text");
    line.append(label);
    if (onCancel) {
      const cancel = makeButton(translate("act.cancel"), "btn", () => {
        cancel.disabled = true;
        onCancel();
      });
      cancel.id = "progress-cancel";
      line.append(cancel);
    }
    document.body.append(line);
    draw();
  }, showAfterMs);
  return {
    update(next) {
      text = next;
      if (label && Date.now() - drawn >= redrawEveryMs) draw();
    },
    finish() {
      ended = true;
      clearTimeout(timer);
      line?.remove();
    },
  };
}
