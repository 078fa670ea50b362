// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { loadPageBody } from "../helpers/pageDom";

// A file as the safety benchmark writes it, every case caught (the committed one holds what was measured).
const measured = JSON.parse(readFileSync(join(__dirname, "../../public/bench.json"), "utf8"));
const shipped = JSON.stringify({
  ...measured,
  generatedAt: "2026-09-13",
  version: "0.4.0",
  engine: "libarchive 3.7.4",
  cases: measured.cases.map((c: object) => ({ ...c, detected: true, contained: true })),
});
const withCases = (cases: unknown[]) => JSON.stringify({ ...JSON.parse(shipped), cases });
const benchCase = (detected: boolean, contained = true) => ({
  id: "x",
  category: "path",
  title: { en: "Case", ko: "사례" },
  detected,
  contained,
});

/** A fresh page module set whose fetch of bench.json answers with `body` (or fails). */
async function freshView(body: string | null, status = 200) {
  vi.resetModules();
  const fetches: string[] = [];
  vi.stubGlobal("fetch", async (url: string) => {
    fetches.push(String(url));
    if (body === null) throw new TypeError("network down");
    return new Response(body, { status });
  });
  const i18n = await import("../../src/i18n");
  i18n.setLanguage("en");
  return { ...(await import("../../src/bench/view")), i18n, fetches };
}

const card = () => document.getElementById("bench-card")!;
const texts = (selector: string) => [...card().querySelectorAll(selector)].map((e) => e.textContent);

describe("renderBench", () => {
  beforeEach(() => loadPageBody());

  it("shows a file of 33 caught cases: 33/33 twice, 100 %, the note, 33 rows and the meta line", async () => {
    const { renderBench, fetches } = await freshView(shipped);
    await renderBench(() => {});
    await renderBench(() => {});
    expect(fetches).toEqual(["bench.json"]);
    expect(texts(".gauge-label b")).toEqual(["33/33", "33/33"]);
    expect(texts(".gauge .pct")).toEqual(["100%", "100%"]);
    expect(card().querySelectorAll(".gauge.partial")).toHaveLength(0);
    expect(texts(".bench-note")).toEqual(["✓ Every case caught. Nothing escaped its target folder."]);
    expect(texts("tbody tr td:first-child").slice(0, 2)).toEqual([
      "Path traversal (../)path",
      "Deep path traversal (../../../../)path",
    ]);
    expect(card().querySelectorAll("tbody tr")).toHaveLength(33);
    expect(texts("p.muted").at(-1)).toBe("Veskar 0.4.0 · libarchive 3.7.4 · measured 2026-09-13");
    expect(card().querySelector(".ring-fg")?.getAttribute("stroke-dasharray")).toBe("232.4778563656447");
    expect(card().querySelector(".ring-fg")?.getAttribute("stroke-dashoffset")).toBe("0");
  });

  it("marks a case that was not flagged, with a partial gauge and no note", async () => {
    const cases = Array.from({ length: 33 }, (_, i) => benchCase(i !== 4));
    const { renderBench } = await freshView(withCases(cases));
    await renderBench(() => {});
    expect(texts(".gauge-label b")).toEqual(["32/33", "33/33"]);
    expect(texts(".gauge .pct")).toEqual(["97%", "100%"]);
    expect([...card().querySelectorAll(".gauge")].map((g) => g.className)).toEqual(["gauge partial", "gauge"]);
    expect(card().querySelector(".bench-note")).toBeNull();
    expect(card().querySelectorAll("tbody tr")[4].querySelector("td:nth-child(2)")?.className).toBe("mark bad");
    expect(card().querySelectorAll("tbody tr")[4].querySelector("td:nth-child(2)")?.textContent).toBe("✗");
  });

  it("rounds halves up: 7 of 8 is 88 %", async () => {
    const { renderBench } = await freshView(
      withCases([...Array(7)].map(() => benchCase(true, true)).concat(benchCase(false, false))),
    );
    await renderBench(() => {});
    expect(texts(".gauge .pct")).toEqual(["88%", "88%"]);
  });

  it("shows 0/0 and the note for a file without cases", async () => {
    const { renderBench } = await freshView(withCases([]));
    await renderBench(() => {});
    expect(texts(".gauge-label b")).toEqual(["0/0", "0/0"]);
    expect(texts(".gauge .pct")).toEqual(["0%", "0%"]);
    expect(card().querySelector(".bench-note")).not.toBeNull();
  });

  it("takes Korean titles in Korean only", async () => {
    const { renderBench, i18n } = await freshView(shipped);
    i18n.setLanguage("ko");
    await renderBench(() => {});
    expect(texts("tbody tr td:first-child")[0]).toBe("경로 탐색(../)path");
    i18n.setLanguage("ja");
    await renderBench(() => {});
    expect(texts("tbody tr td:first-child")[0]).toBe("Path traversal (../)path");
  });

  it.each([
    ["a failed fetch", null, 200],
    ["a missing file", "not found", 404],
    ["a body that is not JSON", "<!doctype html>", 200],
  ])("shows its heading and the open error for %s", async (_label, body, status) => {
    const { renderBench } = await freshView(body, status);
    await renderBench(() => {});
    expect([...card().children].map((e) => e.textContent)).toEqual([
      "Archive safety benchmark",
      "Couldn't open this file as an archive.",
    ]);
  });
});
