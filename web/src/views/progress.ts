// The progress line of long work (an open, an extraction): it shows counts and bytes and may
// offer Cancel. An open's line appears only once the work has run for half a second; work the
// user has just asked for with a word to say at once shows it at once. While the line shows, the
// page keeps room below its content so the line covers nothing for good.
import { translate } from "../i18n/translate";
import { makeButton, makeElement } from "./dom";

export interface ProgressLine {
  /** The latest text; drawn when the line shows (at most every 100 ms). */
  update(text: string): void;
  /** The work has ended: the line goes. */
  finish(): void;
}

export interface ProgressOptions {
  onCancel?: () => void;
  /** A text to show at once, before the work has any count to give. */
  initial?: string;
}

const showAfterMs = 500;
const redrawEveryMs = 100;
const roomClass = "has-progress";

export function startProgress(options: ProgressOptions = {}): ProgressLine {
  const { onCancel, initial } = options;
  let text = initial ?? "";
  let line: HTMLElement | null = null;
  let label: HTMLElement | null = null;
  let drawn = 0;
  let ended = false;
  const draw = () => {
    if (!label) return;
    label.textContent = text;
    drawn = Date.now();
  };
  const show = () => {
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
    document.body.classList.add(roomClass);
    draw();
  };
  let timer: ReturnType<typeof setTimeout> | null = null;
  if (initial !== undefined) show();
  else timer = setTimeout(show, showAfterMs);
  return {
    update(next) {
      text = next;
      if (label && Date.now() - drawn >= redrawEveryMs) draw();
    },
    finish() {
      ended = true;
      if (timer !== null) clearTimeout(timer);
      if (line) {
        line.remove();
        // Another line may still show (an open beside an extraction).
        if (!document.querySelector(".progress-line")) document.body.classList.remove(roomClass);
      }
    },
  };
}
