// Puts the body of the page as shipped (without its script) into the test document.
import { readFileSync } from "node:fs";
import { join } from "node:path";

export function loadPageBody(): void {
  const page = readFileSync(join(__dirname, "..", "..", "public", "index.html"), "utf8");
  const parsed = new DOMParser().parseFromString(page, "text/html");
  parsed.querySelectorAll("script").forEach((script) => script.remove());
  document.body.replaceChildren(...[...parsed.body.childNodes].map((node) => document.importNode(node, true)));
}
