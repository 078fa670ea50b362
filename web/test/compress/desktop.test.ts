// @vitest-environment happy-dom
import { beforeAll, describe, expect, it } from "vitest";
import { setupCompressMode } from "../../src/compress/mode";
import { byId } from "../../src/views/dom";
import { loadPageBody } from "../helpers/pageDom";
import { countRedraws, rowsOf } from "./page";

type Handler = (event: { payload?: unknown }) => void;
const handlers = new Map<string, Handler>();
const files = new Map<string, Uint8Array>([
  ["/home/me/Photos/a.jpg", new Uint8Array([1, 2, 3])],
  ["/home/me/Photos/2024/b.jpg", new Uint8Array([4, 5])],
]);

/** While set, reading this path waits for the gate to open. */
let gate: { path: string; opened: Promise<void> } | null = null;

async function emit(payload: unknown): Promise<void> {
  handlers.get("compress-files")?.({ payload });
  await new Promise((resolve) => setTimeout(resolve, 10));
}

describe("the desktop's compress-files event", () => {
  beforeAll(() => {
    loadPageBody();
    (window as unknown as { __VESKAR__: unknown }).__VESKAR__ = {
      event: {
        listen: async (name: string, handler: Handler) => {
          handlers.set(name, handler);
          return () => undefined;
        },
      },
      fs: {
        readFile: async (path: string) => {
          if (gate?.path === path) await gate.opened;
          const data = files.get(path);
          if (!data) throw new Error(`cannot read ${path}`);
          return data;
        },
      },
    };
    setupCompressMode();
  });

  it.each([
    ["not a list", { path: "/x" }],
    ["an empty list", []],
    ["a text", "[]"],
  ])("ignores %s", async (_label, payload) => {
    const redraws = countRedraws(byId("clist"));
    await emit(payload);
    expect(redraws()).toBe(0);
    expect(byId("compress").hidden).toBe(true);
  });

  it("switches to compress mode and adds the readable files under their names, drawing once at the end", async () => {
    let open!: () => void;
    gate = { path: "/home/me/Photos/2024/b.jpg", opened: new Promise<void>((r) => (open = r)) };
    await emit([
      ["/home/me/Photos/missing.jpg", "Photos/missing.jpg"],
      ["/home/me/Photos/a.jpg", "Photos/a.jpg"],
      ["not", "a", "pair"],
      ["/home/me/Photos/2024/b.jpg", "Photos/2024/b.jpg"],
    ]);
    expect([byId("compress").hidden, byId("drop").hidden, byId("mode-compress").className]).toEqual([
      false,
      true,
      "on",
    ]);
    expect(rowsOf(byId("clist"))).toEqual([]); // a.jpg read, b.jpg still reading: nothing drawn yet
    open();
    await new Promise((resolve) => setTimeout(resolve, 10));
    gate = null;
    expect(rowsOf(byId("clist"))).toEqual([
      ["Photos/a.jpg", "3 B"],
      ["Photos/2024/b.jpg", "2 B"],
    ]);
  });

  it("appends a later event to the list", async () => {
    await emit([["/home/me/Photos/a.jpg", "again.jpg"]]);
    expect(rowsOf(byId("clist")).map(([name]) => name)).toEqual(["Photos/a.jpg", "Photos/2024/b.jpg", "again.jpg"]);
  });
});
