// Names from an archive (or a link) as the page shows them. A name may carry characters that
// change the direction of the text (U+202E turns "photo\u202Egnp.exe" into what looks like
// "photoexe.png"), or that cannot be seen at all. Each such character is shown as a visible
// marker, and each name sits in its own bidirectional isolate, so no name can reorder the
// text around it. The name itself (what is inspected, extracted, compared) never changes.
import { makeElement } from "./dom";

// Direction marks, embeddings, overrides and isolates; invisible spaces and joiners that carry
// no letter of their own; line and paragraph separators; the byte-order mark; soft hyphen.
// Zero-width (non-)joiners stay: scripts and emoji need them.
const hiddenCharacters =
  /[\u0000-\u001f\u007f-\u009f\u00ad\u061c\u180e\u200b\u200e\u200f\u2028-\u202e\u2060-\u2064\u2066-\u206f\ufeff\ufff9-\ufffb]/g;

function markerOf(character: string): string {
  const code = character.charCodeAt(0);
  // C0 controls and DEL have pictures of their own (␀ ␁ … ␟ ␡).
  if (code < 0x20) return String.fromCharCode(0x2400 + code);
  if (code === 0x7f) return "\u2421";
  return `\u27e8U+${code.toString(16).toUpperCase().padStart(4, "0")}\u27e9`;
}

/** The name with every direction-changing or invisible character replaced by a visible marker. */
export function visibleName(name: string): string {
  return name.replace(hiddenCharacters, markerOf);
}

/** An isolate holding the visible form of a name: nothing inside reorders what stands outside. */
export function nameElement(name: string, className?: string): HTMLElement {
  const element = makeElement("bdi", className, visibleName(name));
  element.dir = "auto";
  return element;
}

/**
 * Appends a translated sentence whose placeholder `slot` holds a name: the text around the name
 * stays text, and the name goes in as its own isolate.
 */
export function appendWithName(parent: HTMLElement, sentence: (slot: string) => string, name: string): void {
  // A character no translation holds marks where the name goes.
  const slot = "\ue000";
  const [before, ...rest] = sentence(slot).split(slot);
  parent.append(before ?? "");
  if (rest.length === 0) return;
  parent.append(nameElement(name), rest.join(visibleName(name)));
}
