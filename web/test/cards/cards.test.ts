// @vitest-environment happy-dom
// The card builders and the entry list's helpers, drawn into a bare copy of the page.
import { beforeAll, describe, expect, it } from "vitest";
import { folderPart, matchingItems } from "../../src/cards/entryList";
import { renderCategoryChips, renderFindings } from "../../src/cards/findings";
import { renderSafetyCard } from "../../src/cards/safetyCard";
import { loadPageBody } from "../helpers/pageDom";
import { pageState, type ResultItem } from "../../src/page/state";

beforeAll(() => {
  loadPageBody();
});

describe("folder part of a listed path", () => {
  it.each([
    ["a/b/c.txt", "a/b/"],
    ["c.txt", ""],
    ["a/b/", "a/"],
    ["a/b//", "a/"],
    ["a//b", "a//"],
    ["/etc/passwd", "/etc/"],
    ["../../x", "../../"],
  ])("%s → %s", (path, folder) => {
    expect(folderPart(path)).toBe(folder);
  });
});

describe("filter", () => {
  const item = (path: string) => ({ entry: { path }, blocked: false }) as unknown as ResultItem;
  const items = ["photos/A.PNG", "png-folder/readme.txt", "docs/x.pdf"].map(item);
  it.each([
    ["  PNG ", ["photos/A.PNG", "png-folder/readme.txt"]],
    ["", ["photos/A.PNG", "png-folder/readme.txt", "docs/x.pdf"]],
    ["DOCS/", ["docs/x.pdf"]],
    ["nothing", []],
  ])("%j", (filter, expected) => {
    expect(matchingItems(items, filter).map((i) => i.entry.path)).toEqual(expected);
  });
});

describe("findings list", () => {
  const shown = (list: HTMLElement) =>
    [...list.children].map((li) => [
      li.className,
      li.querySelector("b")!.textContent,
      li.querySelector(".count")!.textContent,
      li.querySelector(".samples")?.textContent ?? null,
    ]);

  it("labels, counts and the first three samples", () => {
    const list = renderFindings([
      { code: "PATH_TRAVERSAL", severity: "danger", count: 1, message: "m", samples: ["../a"] },
      { code: "EXECUTABLE", severity: "warn", count: 1234, message: "m", samples: ["1", "2", "3", "4", "5"] },
      { code: "NOT_A_CODE", severity: "info", count: 2, message: "Its own message" },
      { code: "FROM_A_LINK", severity: "info", count: 1 },
      { code: "EXECUTABLE", severity: "warn", count: 0 },
    ]);
    expect(shown(list)).toEqual([
      ["finding danger", "Tries to write outside the folder (../)", "", "../a"],
      ["finding warn", "Contains programs or scripts", "×1,234", "1, 2, 3"],
      ["finding info", "Its own message", "×2", null],
      ["finding info", "FROM_A_LINK", "", null],
      ["finding warn", "Contains programs or scripts", "", null],
    ]);
  });

  it("chips go largest first and keep the given order on equal counts", () => {
    const chips = renderCategoryChips([
      ["code", 1],
      ["image", 3],
      ["document", 1],
      ["archive", 3],
    ]);
    expect([...chips.children].map((c) => [c.firstElementChild!.className, c.textContent])).toEqual([
      ["ico cat-image", "3 images"],
      ["ico cat-archive", "3 archives"],
      ["ico cat-code", "1 code"],
      ["ico cat-document", "1 document"],
    ]);
  });
});

describe("safety card", () => {
  it("shows a clean verdict", () => {
    pageState.currentInspection = { level: "safe", findings: [], blocked: [] };
    renderSafetyCard();
    const card = document.getElementById("security")!;
    expect(card.querySelector(".badge")!.className).toBe("badge safe");
    expect(card.querySelector(".badge")!.textContent).toBe("Looks safe");
    expect(card.querySelector("p.muted")!.textContent).toBe("No problems found.");
    expect(card.querySelector(".blocked-note")).toBeNull();
  });

  it("counts every blocked raw path, also those no row carries", () => {
    pageState.currentItems = [];
    pageState.currentInspection = {
      level: "danger",
      findings: [{ code: "LINK_ENTRY", severity: "danger", message: "m", count: 1, samples: ["dir/link"] }],
      blocked: ["dir/link"],
    };
    renderSafetyCard();
    const card = document.getElementById("security")!;
    expect(card.querySelector(".blocked-note")!.textContent).toBe(
      "1 unsafe item is blocked and will never be extracted.",
    );
    expect(card.querySelector(".badge")!.textContent).toBe("Dangerous");
  });
});
