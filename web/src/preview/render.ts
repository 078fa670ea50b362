// The preview card: an image, the first 256 KiB of a text, or a note; never a blocked entry.
import { downloadBlob } from "../actions/download";
import { classifyFailure } from "../actions/outcomes";
import { reasonText } from "../actions/outcomeView";
import { baseName, extensionOf } from "../core/listing";
import { scanText } from "../core/textScan";
import { translate } from "../i18n";
import { formatByteSize } from "../i18n/size";
import { pageState } from "../page/state";
import { byId, makeButton, makeElement } from "../views/dom";
import { nameElement, visibleName } from "../views/names";
import { decodeText, isTextName, looksBinary, previewByteLimit, previewImageExtensions } from "./decode";

/** The object URL of the image now in the card; revoked by the next render. */
let previewObjectUrl: string | null = null;
/** Each render supersedes the earlier ones; a render resuming after a wait checks it is still the latest. */
let renderGeneration = 0;

// The engine hands data over untyped; an image URL needs its type (an SVG is not sniffed).
const imageTypes: ReadonlyMap<string, string> = new Map([
  ["png", "image/png"],
  ["jpg", "image/jpeg"],
  ["jpeg", "image/jpeg"],
  ["gif", "image/gif"],
  ["webp", "image/webp"],
  ["bmp", "image/bmp"],
  ["avif", "image/avif"],
  ["svg", "image/svg+xml"],
]);

export async function renderPreview(): Promise<void> {
  const generation = ++renderGeneration;
  const card = byId("preview");
  card.replaceChildren(makeElement("h2", undefined, translate("prev.title")));
  if (previewObjectUrl) {
    URL.revokeObjectURL(previewObjectUrl);
    previewObjectUrl = null;
  }
  const item = pageState.selectedItem;
  if (!item) {
    card.append(makeElement("p", "muted", translate("prev.pick")));
    return;
  }
  const path = item.entry.path;
  const title = makeElement("p", "prev-name");
  title.append(nameElement(path));
  card.append(title);
  if (item.blocked) {
    // Never extracted, not even for a look.
    card.append(makeElement("p", "blocked-note", translate("prev.blocked")));
    return;
  }
  const stale = () => generation !== renderGeneration || pageState.selectedItem !== item;

  let data: Blob;
  try {
    data = await item.file.extract();
  } catch (error) {
    if (stale()) return;
    console.error(error);
    // Damaged, locked or packed in a way the engine cannot read: say which, not "not an archive".
    card.append(makeElement("p", "error", reasonText(classifyFailure(error))));
    return;
  }
  if (stale()) return;

  const extension = extensionOf(path);
  if (previewImageExtensions.has(extension)) {
    previewObjectUrl = URL.createObjectURL(data.slice(0, data.size, imageTypes.get(extension)));
    const image = makeElement("img", "prev-img");
    image.src = previewObjectUrl;
    image.alt = visibleName(baseName(path));
    card.append(image);
  } else if (isTextName(path) || data.size <= previewByteLimit) {
    const head = new Uint8Array(await data.slice(0, previewByteLimit).arrayBuffer());
    if (stale()) return;
    if (looksBinary(head)) {
      card.append(makeElement("p", "muted", translate("prev.none")));
    } else {
      const truncated = data.size > previewByteLimit;
      const text = decodeText(head, truncated);
      if (scanText(text).promptInjection) card.append(makeElement("p", "warn-note", translate("prev.injection")));
      card.append(makeElement("pre", "prev-text", text));
      if (truncated)
        card.append(makeElement("p", "muted", translate("prev.truncated", { size: formatByteSize(previewByteLimit) })));
    }
  } else {
    card.append(makeElement("p", "muted", translate("prev.none")));
  }
  card.append(makeButton(translate("prev.download"), "btn", () => downloadBlob(data, baseName(path))));
}
