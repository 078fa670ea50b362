// @vitest-environment happy-dom
// The status line after a change of language: a text that follows the language is written again,
// unless another action has put its own text there since.
import { beforeEach, describe, expect, it } from "vitest";
import { setLanguage, translate } from "../../src/i18n";
import { redrawStatus, showStatus, showStatusFollowingLanguage } from "../../src/views/dom";

beforeEach(() => {
  document.body.innerHTML = '<p id="status" hidden></p>';
  setLanguage("en");
});

const line = () => document.getElementById("status")!;

describe("redrawStatus", () => {
  it.each<[string, () => void, string]>([
    ["the share confirmation in the new language", () => undefined, "リンク"],
    ["another action's text as it was", () => showStatus("Extracted 3 files."), "Extracted 3 files."],
  ])("keeps %s", (_name, between, expected) => {
    showStatusFollowingLanguage(() => translate("share.copied"));
    expect(line().textContent).toBe("Report link copied to the clipboard.");
    between();
    setLanguage("ja");
    redrawStatus();
    expect(line().textContent).toContain(expected);
    expect(line().hidden).toBe(false);
  });
});
