// The legacy decoders the guess relies on are the browser's: the whole table of truths runs
// in Chromium, including the cases Node's ICU decoders answer differently.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launchBrowser } from "./browser";
import { decodeCases, guessCases } from "../nameEncodingCases";
import { buildZip } from "../helpers/zipBuilder";
import { bundleRepairCore } from "../helpers/coreBundle";

type GuessOut = { encoding: string; codepage: number; score: number } | null;

describe("name encoding in Chromium", () => {
  let browser: Browser;
  let page: Page;
  beforeAll(async () => {
    browser = await launchBrowser();
    page = await browser.newPage();
    await page.addScriptTag({ content: await bundleRepairCore() });
  });
  afterAll(async () => {
    await browser?.close();
  });

  it.each(guessCases)("guess: $title", async ({ names, guess, decoded }) => {
    const out = await page.evaluate((hexNames) => {
      const bytes = hexNames.map((h) => Uint8Array.from(h.match(/../g) ?? [], (x) => parseInt(x, 16)));
      // @ts-expect-error bundle global
      const g = core.guessNameEncoding(bytes);
      const names = bytes.map((nameBytes) =>
        // @ts-expect-error bundle global
        core.decodeName({ nameBytes, utf8: false, unicodePath: null }, g),
      );
      return { guess: g as GuessOut, names: names as string[] };
    }, names);
    if (guess === null) {
      expect(out.guess).toBeNull();
      return;
    }
    expect(out.guess).toMatchObject({ encoding: guess.encoding, codepage: guess.codepage });
    expect(out.guess!.score).toBeCloseTo(guess.score, 10);
    if (decoded) expect(out.names).toEqual(decoded);
  });

  it.each(decodeCases)("decode: $title", async ({ name, utf8, unicodePath, guess, expected }) => {
    const out = await page.evaluate(
      ([hex, entry, g]) => {
        const nameBytes = Uint8Array.from(hex.match(/../g) ?? [], (x) => parseInt(x, 16));
        // @ts-expect-error bundle global
        return core.decodeName({ ...entry, nameBytes }, g) as string;
      },
      [name, { utf8, unicodePath }, guess] as const,
    );
    expect(out).toBe(expected);
  });

  it.each([
    {
      title: "Korean demo archive",
      names: ["제주여행/사진/바다.png", "제주여행/일정표.txt"],
      hexNames: "c1a6c1d6bfa9c7e02fbbe7c1f82fb9d9b4d92e706e67,c1a6c1d6bfa9c7e02fc0cfc1a4c7a52e747874",
      encoding: "euc-kr",
    },
    {
      title: "Japanese demo archive",
      names: ["京都旅行/写真/海.png", "京都旅行/予定表.txt"],
      hexNames: "8b9e937397b78d732f8eca905e2f8a432e706e67,8b9e937397b78d732f975c92e8955c2e747874",
      encoding: "shift_jis",
    },
  ])("prepareForOpen repairs the $title in the browser", async ({ names, hexNames, encoding }) => {
    const zip = buildZip(
      hexNames.split(",").map((hex, i) => ({
        name: Uint8Array.from(hex.match(/../g)!, (x) => parseInt(x, 16)),
        data: `entry ${i}\n`,
      })),
    ).bytes;
    const out = await page.evaluate(
      async (bytes) => {
        const file = new File([Uint8Array.from(bytes)], "demo.zip", { type: "application/zip" });
        // @ts-expect-error bundle global
        const prepared = await core.prepareForOpen(file);
        const copy = new Uint8Array(await prepared.file.arrayBuffer());
        // @ts-expect-error bundle global
        const cd = await core.readCentralDirectory(async (o: number, l: number) => copy.slice(o, o + l), copy.length);
        return {
          name: prepared.file.name as string,
          type: prepared.file.type as string,
          encoding: prepared.repairState?.encoding as string,
          copyNames: cd.entries.map((e: { nameBytes: Uint8Array }) =>
            new TextDecoder().decode(e.nameBytes),
          ) as string[],
          flags: cd.entries.map((e: { utf8: boolean }) => e.utf8) as boolean[],
        };
      },
      [...zip],
    );
    expect(out).toEqual({ name: "demo.zip", type: "application/zip", encoding, copyNames: names, flags: [true, true] });
  });
});
