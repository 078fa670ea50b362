// @vitest-environment happy-dom
// The page helpers and the view switch, over a bare copy of the shipped page.
import { beforeAll, describe, expect, it } from "vitest";
import { clearHash, makeElement, showError } from "../../src/views/dom";
import { showView, type ViewName } from "../../src/views/router";
import { loadPageBody } from "../helpers/pageDom";

beforeAll(() => {
  loadPageBody();
});

describe("showView", () => {
  const visible = () =>
    ["intro", "result", "report", "bench", "landing"].filter((id) => !document.getElementById(id)!.hidden);
  it.each<[ViewName, string[]]>([
    ["result", ["result"]],
    ["report", ["report"]],
    ["bench", ["bench"]],
    ["intro", ["intro", "landing"]],
  ])("%s shows %j only", (view, shown) => {
    showView(view);
    expect(visible()).toEqual(shown);
  });
});

describe("makeElement", () => {
  it.each<[string | undefined, string | undefined, boolean, string]>([
    ["", undefined, false, ""],
    [undefined, "", false, ""],
    ["muted", "<b>x</b>", true, "<b>x</b>"],
  ])("class %j, text %j", (className, text, hasClass, content) => {
    const element = makeElement("p", className, text);
    expect(element.hasAttribute("class")).toBe(hasClass);
    expect(element.textContent).toBe(content);
    expect(element.children).toHaveLength(0);
  });
});

describe("showError", () => {
  it.each<[string | undefined, boolean]>([
    ["Couldn't open this file as an archive.", false],
    ["", true],
    [undefined, true],
  ])("%j hides the line: %s", (text, hidden) => {
    showError(text);
    const line = document.getElementById("error")!;
    expect(line.hidden).toBe(hidden);
    expect(line.textContent).toBe(text ?? "");
  });
});

describe("clearHash", () => {
  it.each([
    ["/page?q=1#r=abc", "/page?q=1"],
    ["/page?q=1", "/page?q=1"],
  ])("%s becomes %s without a new history entry", (start, end) => {
    history.replaceState(null, "", start);
    const entries = history.length;
    clearHash();
    expect(location.pathname + location.search + location.hash).toBe(end);
    expect(history.length).toBe(entries);
  });
});
