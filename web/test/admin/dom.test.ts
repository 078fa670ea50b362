// @vitest-environment happy-dom
// The dashboard's page helpers: links only to web addresses, pills by state, tables with numeric columns.
import { describe, expect, it } from "vitest";
import { makeDefinitionList, makeKpiCard, makeLink, makeTable, statusPill } from "../../src/admin/dom";

describe("makeLink", () => {
  it.each<[string, string | null]>([
    ["https://code.test/o/r/releases/tag/v1", "https://code.test/o/r/releases/tag/v1"],
    ["http://code.test/x", "http://code.test/x"],
    ["HTTPS://code.test/", "https://code.test/"],
    ["javascript:alert(1)", null],
    [" javascript:alert(1)", null],
    ["data:text/html,<b>x</b>", null],
    ["file:///etc/passwd", null],
    ["/relative/path", null],
    ["", null],
  ])("%j links to %j", (address, href) => {
    const link = makeLink(address, "<b>text</b>");
    expect(link.getAttribute("href")).toBe(href);
    expect(link.textContent).toBe("<b>text</b>");
    expect(link.children).toHaveLength(0);
    expect([link.getAttribute("target"), link.getAttribute("rel")]).toEqual(
      href ? ["_blank", "noopener noreferrer"] : [null, null],
    );
  });
});

describe("elements", () => {
  it.each<[boolean | null, string]>([
    [true, "pill ok"],
    [false, "pill bad"],
    [null, "pill wait"],
  ])("a pill of state %s has classes %j", (state, className) => {
    expect(statusPill(state, "정상").className).toBe(className);
  });

  it("a table marks its numeric columns and takes text or elements", () => {
    const table = makeTable(
      ["파일", "다운로드"],
      [
        ["<i>a</i>", "1,200"],
        [statusPill(true, "x"), "3"],
      ],
      [1],
    );
    expect([...table.querySelectorAll("thead tr th")].map((cell) => [cell.tagName, cell.textContent])).toEqual([
      ["TH", "파일"],
      ["TH", "다운로드"],
    ]);
    expect(
      [...table.querySelectorAll("tbody tr")].map((row) =>
        [...row.children].map((cell) => [cell.className, cell.textContent]),
      ),
    ).toEqual([
      [
        ["", "<i>a</i>"],
        ["num", "1,200"],
      ],
      [
        ["", "x"],
        ["num", "3"],
      ],
    ]);
    expect(table.querySelector("i")).toBeNull();
    expect(makeTable(["a"], []).querySelectorAll("tbody, tbody tr").length).toBe(1);
  });

  it("a definition list pairs labels and values; a headline card has label, value and sub-line", () => {
    const list = makeDefinitionList([
      ["이름", "x"],
      ["상태", statusPill(null, "알 수 없음")],
    ]);
    expect([...list.children].map((child) => [child.tagName, child.textContent])).toEqual([
      ["DT", "이름"],
      ["DD", "x"],
      ["DT", "상태"],
      ["DD", "알 수 없음"],
    ]);
    const card = makeKpiCard({ label: "L", value: "V", sub: "S" });
    expect([card.className, ...[...card.children].map((child) => `${child.className}:${child.textContent}`)]).toEqual([
      "kpi",
      "label:L",
      "value:V",
      "sub:S",
    ]);
  });
});
