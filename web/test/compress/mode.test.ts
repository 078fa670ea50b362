// @vitest-environment happy-dom
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { addCompressFiles, setCompressMode, setupCompressMode } from "../../src/compress/mode";
import { byId } from "../../src/views/dom";
import { loadPageBody } from "../helpers/pageDom";
import { countRedraws, fileOf, rowsOf, vanishedFile } from "./page";

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("compress mode", () => {
  beforeAll(() => {
    loadPageBody();
    setupCompressMode();
  });
  beforeEach(() => byId("cclear").click());

  it("switches between the archive drop zone and the compress section", () => {
    byId("mode-compress").click();
    expect([byId("compress").hidden, byId("drop").hidden]).toEqual([false, true]);
    expect([byId("mode-compress").className, byId("mode-inspect").className]).toEqual(["on", ""]);
    byId("mode-inspect").click();
    expect([byId("compress").hidden, byId("drop").hidden]).toEqual([true, false]);
    expect([byId("mode-compress").className, byId("mode-inspect").className]).toEqual(["", "on"]);
  });

  it("shows an empty list with hidden actions and a zero count", () => {
    expect(rowsOf(byId("clist"))).toEqual([]);
    expect(byId("cactions").hidden).toBe(true);
    expect(byId("ccount").textContent).toBe("0 items · 0 B");
  });

  it("keeps a second file of the same name beside the first, counting both sizes", async () => {
    await addCompressFiles([fileOf("a.txt", "first")]);
    await addCompressFiles([fileOf("a.txt", "second!")]);
    expect(rowsOf(byId("clist"))).toEqual([
      ["a.txt", "5 B"],
      ["a.txt", "7 B"],
    ]);
    expect(byId("ccount").textContent).toBe("2 items · 12 B");
    expect(byId("cactions").hidden).toBe(false);
  });

  it("names a folder pick's files by their path under the chosen folder", async () => {
    await addCompressFiles([
      fileOf("a.jpg", "A", "photos/a.jpg"),
      fileOf("b.jpg", "B", "photos/sub/b.jpg"),
      fileOf("c.txt", "C"),
    ]);
    expect(rowsOf(byId("clist")).map(([name]) => name)).toEqual(["photos/a.jpg", "photos/sub/b.jpg", "c.txt"]);
  });

  it("passes over a file that cannot be read and draws the list once, at the end", async () => {
    let release!: () => void;
    const last = fileOf("two.txt", "22");
    const read = last.arrayBuffer.bind(last);
    Object.defineProperty(last, "arrayBuffer", { value: () => new Promise<void>((r) => (release = r)).then(read) });
    const adding = addCompressFiles([fileOf("one.txt", "1"), vanishedFile("gone.txt"), last]);
    await flush(); // one.txt read, gone.txt failed, two.txt still reading
    expect(rowsOf(byId("clist"))).toEqual([]);
    release();
    await adding;
    expect(rowsOf(byId("clist"))).toEqual([
      ["one.txt", "1 B"],
      ["two.txt", "2 B"],
    ]);
  });

  it("draws nothing when no files are given", async () => {
    const redraws = countRedraws(byId("clist"));
    await addCompressFiles(null);
    await flush();
    expect(redraws()).toBe(0);
  });

  it("writes the count in plain digits", async () => {
    await addCompressFiles(Array.from({ length: 1234 }, (_, i) => fileOf(`f${i}`, "x")));
    expect(byId("ccount").textContent).toBe("1234 items · 1.2 KB");
  });

  it("keeps compress mode when the list is cleared", () => {
    setCompressMode(true);
    byId("cclear").click();
    expect(byId("compress").hidden).toBe(false);
    setCompressMode(false);
  });

  it("refuses a list the ZIP format cannot hold before any work, saving nothing", async () => {
    const save = vi.spyOn(URL, "createObjectURL").mockReturnValue("blob:veskar-test");
    await addCompressFiles([fileOf("n".repeat(65_536), "x")]);
    byId("cmake").click();
    await flush();
    expect(save).not.toHaveBeenCalled();
    expect(byId("error").hidden).toBe(false);
    expect(byId("error").textContent).toMatch(/^This list is too large for one ZIP/);
    expect(document.getElementById("progress")).toBeNull();
    expect((byId("cmake") as HTMLButtonElement).disabled).toBe(false);
    save.mockRestore();
  });
});
