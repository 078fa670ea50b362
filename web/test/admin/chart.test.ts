// @vitest-environment happy-dom
// The download chart's geometry and its accessible label.
import { describe, expect, it } from "vitest";
import { drawDownloadChart } from "../../src/admin/chart";

const bars = (svg: SVGSVGElement) =>
  [...svg.querySelectorAll("rect")].map((rect) => Number(rect.getAttribute("width")));

describe("drawDownloadChart", () => {
  it("lays one 26-unit row per item: label, bar from x 92, count after the bar", () => {
    const svg = drawDownloadChart([
      { label: "v0.4.0", value: 1234 },
      { label: "v0.3.0", value: 617 },
    ]);
    expect(svg.namespaceURI).toBe("http://www.w3.org/2000/svg");
    expect(svg.getAttribute("viewBox")).toBe("0 0 460 58");
    expect(svg.getAttribute("width")).toBe("100%");
    expect(svg.getAttribute("role")).toBe("img");
    expect(svg.getAttribute("aria-label")).toBe("버전별 다운로드: v0.4.0 1234, v0.3.0 617");
    const shapes = [...svg.children].map((child) => [
      child.tagName.toLowerCase(),
      ...["x", "y", "width", "height", "rx", "fill", "font-size"].map((name) => child.getAttribute(name)),
      child.textContent,
    ]);
    expect(shapes).toEqual([
      ["text", "0", "17", null, null, null, "var(--muted)", "12", "v0.4.0"],
      ["rect", "92", "4", "306", "16", "4", "var(--brand)", null, ""],
      ["text", "404", "17", null, null, null, "var(--ink)", "12", "1,234"],
      ["text", "0", "43", null, null, null, "var(--muted)", "12", "v0.3.0"],
      ["rect", "92", "30", "153", "16", "4", "var(--brand)", null, ""],
      ["text", "251", "43", null, null, null, "var(--ink)", "12", "617"],
    ]);
  });

  it.each<[number[], number[]]>([
    [
      [300, 0],
      [306, 2],
    ],
    [
      [1, 2],
      [153, 306],
    ],
    [
      [0, 0],
      [2, 2],
    ],
    // 1/1000 of 306 rounds to 0, and the bar still shows 2 units.
    [
      [1000, 1],
      [306, 2],
    ],
    // 0.5 of 306 is exactly 153; 1/3 of 306 is 102.
    [
      [3, 1],
      [306, 102],
    ],
  ])("values %j give bars %j", (values, widths) => {
    expect(bars(drawDownloadChart(values.map((value, i) => ({ label: `v${i}`, value }))))).toEqual(widths);
  });

  it("eight items make a view box 214 units high; an empty list 6", () => {
    const eight = drawDownloadChart(Array.from({ length: 8 }, (_, i) => ({ label: `v${i}`, value: i })));
    expect(eight.getAttribute("viewBox")).toBe("0 0 460 214");
    expect(eight.querySelectorAll("rect")).toHaveLength(8);
    expect(drawDownloadChart([]).getAttribute("viewBox")).toBe("0 0 460 6");
  });

  it("a label is text, never markup", () => {
    const svg = drawDownloadChart([{ label: "<script>x</script>", value: 1 }]);
    expect(svg.querySelector("script")).toBeNull();
    expect(svg.querySelector("text")!.textContent).toBe("<script>x</script>");
  });
});
