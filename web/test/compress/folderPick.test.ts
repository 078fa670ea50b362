import { describe, expect, it } from "vitest";
import { filesOfFolder, type WalkFile, type WalkFolder } from "../../src/compress/folderPick";

type Tree = { [name: string]: string | Tree | Error };

function folderOf(name: string, tree: Tree): WalkFolder {
  return {
    name,
    async *entries() {
      for (const [child, value] of Object.entries(tree)) {
        if (value instanceof Error) {
          const broken: WalkFile = {
            kind: "file",
            getFile: async () => {
              throw value;
            },
          };
          yield [child, broken];
        } else if (typeof value === "string") {
          const file: WalkFile = { kind: "file", getFile: async () => new File([value], child) };
          yield [child, file];
        } else {
          yield [child, folderOf(child, value)];
        }
      }
    },
  };
}

describe("filesOfFolder", () => {
  it("names every file by its path from the chosen folder, the folder's name first", async () => {
    const photos = folderOf("photos", {
      "a.jpg": "a",
      trip: { "b.jpg": "b", empty: {} },
      "gone.jpg": new Error("vanished"),
    });
    const files = await filesOfFolder(photos);
    expect(await Promise.all(files.map(async ([name, file]) => [name, await file.text()]))).toEqual([
      ["photos/a.jpg", "a"],
      ["photos/trip/b.jpg", "b"],
    ]);
  });
});
