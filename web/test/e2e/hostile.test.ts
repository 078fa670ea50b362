// Hostile archives, made at test time by real tools (GNU tar, bsdtar, cpio, 7z, python3's tarfile
// and zipfile, the last two with a byte patch where no tool writes the name), opened in Chromium
// through the real page and engine. Each must get its verdict: what the list shows, what is blocked
// and what the safety card reports.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { findingCodes } from "../../src/core/findings";
import { stringTables } from "../../src/i18n";
import { launchBrowser, serveDist } from "./browser";

let browser: Browser;
let server: { url: string; close: () => Promise<void> };
let dir: string;

const run = (tool: string, args: string[], cwd?: string) =>
  execFileSync(tool, args, { cwd, stdio: ["ignore", "ignore", "inherit"] });
const python = (script: string, ...args: string[]) => run("python3", ["-c", script, ...args]);

/** A tar written entry by entry with python3's tarfile: [name, kind, data or link target]. */
function pythonTar(
  out: string,
  members: [name: string, kind: "file" | "symlink" | "hardlink" | "fifo" | "chardev", value?: string][],
) {
  python(
    `import io, json, sys, tarfile
kinds = {"file": tarfile.REGTYPE, "symlink": tarfile.SYMTYPE, "hardlink": tarfile.LNKTYPE, "fifo": tarfile.FIFOTYPE, "chardev": tarfile.CHRTYPE}
with tarfile.open(sys.argv[1], "w", format=tarfile.GNU_FORMAT) as t:
    for name, kind, value in json.loads(sys.argv[2]):
        info = tarfile.TarInfo(name)
        info.type = kinds[kind]
        data = b""
        if kind == "file":
            data = (value or "").encode()
            info.size = len(data)
        elif kind in ("symlink", "hardlink"):
            info.linkname = value
        elif kind == "chardev":
            info.devmajor, info.devminor = 1, 3
        t.addfile(info, io.BytesIO(data) if kind == "file" else None)`,
    out,
    JSON.stringify(members.map(([n, k, v]) => [n, k, v ?? null])),
  );
  return out;
}

/** A ZIP of [name, text] with python3's zipfile, then every `from` byte run in it replaced by `to`. */
function patchedZip(out: string, entries: [string, string][], patches: [from: number[], to: number[]][] = []) {
  python(
    `import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for name, text in json.loads(sys.argv[2]):
        z.writestr(name, text)`,
    out,
    JSON.stringify(entries),
  );
  const bytes = readFileSync(out);
  for (const [from, to] of patches) {
    // Same length, so every offset and length field stays right.
    expect(to.length).toBe(from.length);
    const needle = Buffer.from(from);
    let at = bytes.indexOf(needle);
    expect(at).toBeGreaterThanOrEqual(0);
    while (at >= 0) {
      Buffer.from(to).copy(bytes, at);
      at = bytes.indexOf(needle, at + 1);
    }
  }
  writeFileSync(out, bytes);
  return out;
}

const bytesOf = (text: string) => [...Buffer.from(text, "utf8")];

/** Two tars joined (GNU tar, cat): notes.txt, then evil.exe behind the first one's end marker. */
function joinedTar(): Buffer {
  const work = join(dir, "joined-tar");
  mkdirSync(work, { recursive: true });
  writeFileSync(join(work, "evil.exe"), "MZ evil");
  writeFileSync(join(work, "notes.txt"), "hello\n");
  run("tar", ["cf", "first.tar", "notes.txt"], work);
  run("tar", ["cf", "second.tar", "evil.exe"], work);
  return Buffer.concat([readFileSync(join(work, "first.tar")), readFileSync(join(work, "second.tar"))]);
}

interface HostileCase {
  title: string;
  make: () => string;
  badge: "Looks safe" | "Use caution" | "Dangerous";
  /** Codes the safety card must show, in no particular order; none beyond them when `only`. */
  codes: string[];
  only?: boolean;
  /** Rows of the list as "path size", in order; "[blocked]" marks a tagged row. */
  rows: string[];
  /** The blocked note's number, or 0 for no note. */
  blocked: number;
  /** Entries folded into the list (the merged note's number), 0 for no note. */
  merged: number;
}

const cases: HostileCase[] = [
  {
    title: "tar: a file docs, then a program under docs/ (python tarfile)",
    make: () =>
      pythonTar(join(dir, "clash1.tar"), [
        ["docs", "file", "not a folder\n"],
        ["docs/invoice.pdf.exe", "file", "MZ"],
      ]),
    badge: "Dangerous",
    codes: ["DECOY_EXTENSION", "EXECUTABLE", "DUPLICATE_PATH"],
    only: true,
    rows: ["docs 13 B"],
    blocked: 0,
    merged: 1,
  },
  {
    title: "tar: a program under docs/, then a file docs (python tarfile)",
    make: () =>
      pythonTar(join(dir, "clash2.tar"), [
        ["docs/invoice.pdf.exe", "file", "MZ"],
        ["docs", "file", "not a folder\n"],
      ]),
    badge: "Dangerous",
    codes: ["DECOY_EXTENSION", "EXECUTABLE", "DUPLICATE_PATH"],
    only: true,
    rows: ["docs 13 B"],
    blocked: 0,
    merged: 1,
  },
  {
    title: "tar: one path twice, appended by GNU tar",
    make: () => {
      const work = join(dir, "dup");
      mkdirSync(work);
      writeFileSync(join(work, "same.txt"), "first");
      run("tar", ["cf", "../duplicate.tar", "same.txt"], work);
      writeFileSync(join(work, "same.txt"), "second!!!");
      run("tar", ["rf", "../duplicate.tar", "same.txt"], work);
      return join(dir, "duplicate.tar");
    },
    badge: "Use caution",
    codes: ["DUPLICATE_PATH"],
    only: true,
    rows: ["same.txt 9 B"],
    blocked: 0,
    merged: 1,
  },
  {
    title: "tar: a symbolic link out of the folder and a file through it (bsdtar)",
    make: () => {
      const work = join(dir, "through");
      mkdirSync(join(work, "staging"), { recursive: true });
      symlinkSync("/tmp/outside", join(work, "evil"));
      writeFileSync(join(work, "staging", "pwned.txt"), "owned\n");
      run("bsdtar", ["cf", "../through.tar", "evil"], work);
      run("bsdtar", ["rf", "../through.tar", "-s", ",^staging/,evil/,", "staging/pwned.txt"], work);
      return join(dir, "through.tar");
    },
    badge: "Dangerous",
    codes: ["LINK_ENTRY", "DUPLICATE_PATH"],
    only: true,
    rows: ["evil/pwned.txt 6 B"],
    blocked: 1,
    merged: 0,
  },
  {
    title: "tar: a hard link to /etc/shadow (python tarfile)",
    make: () =>
      pythonTar(join(dir, "shadow.tar"), [
        ["shadow", "hardlink", "/etc/shadow"],
        ["notes.txt", "file", "hi\n"],
      ]),
    badge: "Dangerous",
    codes: ["LINK_ENTRY"],
    only: true,
    // The engine reads a hard link as no file at all: it is judged, never listed.
    rows: ["notes.txt 3 B"],
    blocked: 1,
    merged: 0,
  },
  {
    title: "tar: a FIFO and a character device (python tarfile)",
    make: () =>
      pythonTar(join(dir, "devices.tar"), [
        ["pipe", "fifo"],
        ["dev/null", "chardev"],
        ["ok.txt", "file", "ok\n"],
      ]),
    badge: "Dangerous",
    codes: ["LINK_ENTRY"],
    only: true,
    rows: ["ok.txt 3 B"],
    blocked: 2,
    merged: 0,
  },
  {
    title: "cpio: a symbolic link (GNU cpio)",
    make: () => {
      const work = join(dir, "cpio");
      mkdirSync(work);
      symlinkSync("/etc/passwd", join(work, "link"));
      writeFileSync(join(work, "plain.txt"), "plain\n");
      execFileSync("cpio", ["--quiet", "-o", "-H", "newc", "-O", "../links.cpio"], {
        cwd: work,
        input: "link\nplain.txt\n",
      });
      return join(dir, "links.cpio");
    },
    badge: "Dangerous",
    codes: ["LINK_ENTRY"],
    only: true,
    rows: ["plain.txt 6 B"],
    blocked: 1,
    merged: 0,
  },
  {
    title: "7z: a symbolic link (7z -snl)",
    make: () => {
      const work = join(dir, "7z");
      mkdirSync(work);
      symlinkSync("/tmp/outside", join(work, "evil"));
      writeFileSync(join(work, "plain.txt"), "plain\n");
      run("7z", ["a", "-bd", "-snl", "../links.7z", "evil", "plain.txt"], work);
      return join(dir, "links.7z");
    },
    badge: "Dangerous",
    codes: ["LINK_ENTRY"],
    only: true,
    rows: ["plain.txt 6 B"],
    blocked: 1,
    merged: 0,
  },
  {
    title: "zip: a FIFO by its Unix mode (python zipfile)",
    make: () => {
      const out = join(dir, "fifo.zip");
      python(
        `import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    info = zipfile.ZipInfo("pipe")
    info.create_system = 3
    info.external_attr = 0o010644 << 16
    z.writestr(info, "")
    z.writestr("ok.txt", "ok")`,
        out,
      );
      return out;
    },
    badge: "Dangerous",
    codes: ["LINK_ENTRY"],
    only: true,
    // The engine reads it as a file; the directory's mode blocks it by its position.
    rows: ["pipe 0 B [blocked]", "ok.txt 2 B"],
    blocked: 1,
    merged: 0,
  },
  {
    title: "zip: a NUL inside a name (safe.txt\\0.exe)",
    make: () =>
      patchedZip(
        join(dir, "nul.zip"),
        [
          ["safe.txt_.exe", "MZ"],
          ["readme.txt", "hello\n"],
        ],
        [[bytesOf("safe.txt_.exe"), bytesOf("safe.txt\0.exe")]],
      ),
    badge: "Use caution",
    codes: ["CONTROL_CHARS", "EXECUTABLE"],
    only: true,
    rows: ["safe.txt 2 B [blocked]", "readme.txt 6 B"],
    blocked: 1,
    merged: 0,
  },
  {
    title: "zip: a right-to-left override in a name",
    make: () =>
      patchedZip(join(dir, "rlo.zip"), [
        ["photo\u202Egnp.exe", "MZ"],
        ["a.txt", "a"],
        ["b.txt", "b"],
      ]),
    badge: "Dangerous",
    codes: ["BIDI_OVERRIDE", "EXECUTABLE"],
    only: true,
    rows: ["photo\u27e8U+202E\u27e9gnp.exe 2 B", "a.txt 1 B", "b.txt 1 B"],
    blocked: 0,
    merged: 0,
  },
  {
    title: "zip: a name flagged UTF-8 that is not",
    make: () =>
      patchedZip(
        join(dir, "bad-utf8.zip"),
        [
          ["bad\u00e9.txt", "x"],
          ["ok.txt", "fine"],
        ],
        [[bytesOf("bad\u00e9"), [...bytesOf("bad"), 0xff, 0xfe]]],
      ),
    badge: "Looks safe",
    codes: [],
    only: true,
    rows: ["bad\ufffd\ufffd.txt 1 B", "ok.txt 4 B"],
    blocked: 0,
    merged: 0,
  },
  {
    title: "tar: plain files (GNU tar), for contrast",
    make: () => {
      const work = join(dir, "plain");
      mkdirSync(join(work, "docs"), { recursive: true });
      writeFileSync(join(work, "docs", "a.txt"), "aaa");
      writeFileSync(join(work, "b.txt"), "bb");
      run("tar", ["cf", "../plain.tar", "docs", "b.txt"], work);
      return join(dir, "plain.tar");
    },
    badge: "Looks safe",
    codes: [],
    only: true,
    rows: ["docs/a.txt 3 B", "b.txt 2 B"],
    blocked: 0,
    merged: 0,
  },
  {
    title: "zip: two ZIPs joined, the first holding the program 7-Zip extracts (Info-ZIP, cat)",
    make: () => {
      const work = join(dir, "joined");
      mkdirSync(work, { recursive: true });
      writeFileSync(join(work, "evil.exe"), "MZ evil");
      writeFileSync(join(work, "notes.txt"), "hello\n");
      run("zip", ["-q", "first.zip", "evil.exe"], work);
      run("zip", ["-q", "second.zip", "notes.txt"], work);
      writeFileSync(
        join(dir, "joined.zip"),
        Buffer.concat([readFileSync(join(work, "first.zip")), readFileSync(join(work, "second.zip"))]),
      );
      return join(dir, "joined.zip");
    },
    badge: "Use caution",
    codes: ["HIDDEN_DATA", "EXECUTABLE"],
    only: true,
    rows: ["notes.txt 6 B"],
    blocked: 0,
    merged: 0,
  },
  // What `tar -i` extracts: entries behind a tar's end marker, in the file or in its unpacked stream.
  {
    title: "tar: two tars joined (GNU tar, cat), the second holding a program",
    make: () => {
      writeFileSync(join(dir, "joined.tar"), joinedTar());
      return join(dir, "joined.tar");
    },
    badge: "Use caution",
    codes: ["HIDDEN_DATA", "EXECUTABLE"],
    only: true,
    rows: ["notes.txt 6 B"],
    blocked: 0,
    merged: 0,
  },
  {
    title: "tar.xz: two tars joined, then compressed (xz)",
    make: () => {
      writeFileSync(join(dir, "joined.tar.xz"), execFileSync("xz", ["-c"], { input: joinedTar() }));
      return join(dir, "joined.tar.xz");
    },
    badge: "Use caution",
    codes: ["HIDDEN_DATA", "EXECUTABLE"],
    only: true,
    rows: ["notes.txt 6 B"],
    blocked: 0,
    merged: 0,
  },
  {
    title: "tar: a zero block in place of a header, a program behind it (python3 tarfile)",
    make: () => {
      const out = pythonTar(join(dir, "zero-block.tar"), [
        ["notes.txt", "file", "hello\n"],
        ["gone.txt", "file", "gone"],
        ["evil.exe", "file", "MZ evil"],
      ]);
      const bytes = readFileSync(out);
      bytes.fill(0, 1024, 1536);
      writeFileSync(out, bytes);
      return out;
    },
    badge: "Use caution",
    codes: ["HIDDEN_DATA", "EXECUTABLE"],
    only: true,
    rows: ["notes.txt 6 B"],
    blocked: 0,
    merged: 0,
  },
  {
    title: "zip: a self-extractor (unzipsfx with its ZIP, zip -A)",
    make: () => {
      const work = join(dir, "sfx");
      mkdirSync(work, { recursive: true });
      writeFileSync(join(work, "notes.txt"), "hello\n");
      run("zip", ["-q", "inner.zip", "notes.txt"], work);
      writeFileSync(
        join(dir, "sfx.zip"),
        Buffer.concat([readFileSync("/usr/bin/unzipsfx"), readFileSync(join(work, "inner.zip"))]),
      );
      run("zip", ["-qA", join(dir, "sfx.zip")]);
      return join(dir, "sfx.zip");
    },
    badge: "Looks safe",
    codes: [],
    only: true,
    rows: ["notes.txt 6 B"],
    blocked: 0,
    merged: 0,
  },
];

beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "veskar-hostile-"));
  server = await serveDist();
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
});

async function openInPage(path: string): Promise<Page> {
  const page = await (await browser.newContext()).newPage();
  await page.goto(server.url);
  await page.setInputFiles("#file", path);
  await page.waitForSelector("#result:not([hidden]) #security .badge");
  return page;
}

const rowsOf = (page: Page) =>
  page.locator("#list tr").evaluateAll((rows) =>
    rows.map((row) => {
      const name = (row.querySelector(".dir")?.textContent ?? "") + (row.querySelector(".file")?.textContent ?? "");
      const size = row.querySelector(".size")?.textContent ?? "";
      return `${name} ${size}${row.querySelector(".tag.danger") ? " [blocked]" : ""}`;
    }),
  );

// The safety card shows each code by its English label; read them back as codes.
const english = stringTables.get("en")!;
const codeOfLabel = new Map(findingCodes.map((code) => [english[`finding.${code}`], code]));
const codesOf = async (page: Page) =>
  (await page.locator("#security .finding b").allTextContents()).map((label) => codeOfLabel.get(label) ?? label);

describe("hostile archives", () => {
  it.each(cases)("$title: $badge", async (c) => {
    const page = await openInPage(c.make());
    try {
      expect(await page.textContent("#security .badge")).toBe(c.badge);
      expect(await rowsOf(page)).toEqual(c.rows);
      const codes = await codesOf(page);
      for (const code of c.codes) expect(codes).toContain(code);
      if (c.only) expect(codes).toHaveLength(c.codes.length);
      if (c.blocked) {
        const note = await page.locator("#security .blocked-note").textContent();
        const items = c.blocked === 1 ? "item is" : "items are";
        expect(note).toBe(`${c.blocked} unsafe ${items} blocked and will never be extracted.`);
      } else expect(await page.locator("#security .blocked-note").count()).toBe(0);
      const merged = page.locator("#list-merged");
      if (c.merged) expect(await merged.textContent()).toMatch(new RegExp(`^${c.merged} more entries share a path`));
      else expect(await merged.isHidden()).toBe(true);
      expect(await page.textContent("#error")).toBe("");
    } finally {
      await page.context().close();
    }
  });
});

describe("what the list shows is what was judged", () => {
  const find = (title: string) => cases.find((c) => c.title.startsWith(title))!;

  it.each(["zip: two ZIPs joined", "tar: two tars joined", "tar.xz: two tars joined", "tar: a zero block"])(
    "%s: the hidden program is named on the safety card",
    async (title) => {
      const page = await openInPage(find(title).make());
      try {
        const samples = await page.locator("#security .samples").allTextContents();
        expect(samples.filter((s) => s.includes("evil.exe"))).toHaveLength(2);
      } finally {
        await page.context().close();
      }
    },
  );

  it("a name cut short by the engine at a NUL is still blocked, and never extracted for a preview", async () => {
    const page = await openInPage(find("zip: a NUL").make());
    try {
      await page.locator("#list tr", { hasText: "safe.txt" }).click();
      await page.waitForSelector("#preview .blocked-note");
      expect(await page.locator("#preview > *").evaluateAll((els) => els.map((e) => e.className))).toEqual([
        "",
        "prev-name",
        "blocked-note",
      ]);
      // The directory's own name is the finding's sample, its NUL shown as a visible mark.
      expect(await page.locator("#security .samples").allTextContents()).toContain("safe.txt\u2400.exe");
    } finally {
      await page.context().close();
    }
  });

  it("a right-to-left override is shown as a mark, and each name stays in its own isolate", async () => {
    const page = await openInPage(find("zip: a right-to-left").make());
    try {
      const shown = "photo\u27e8U+202E\u27e9gnp.exe";
      expect(await page.textContent("#list tr .file")).toBe(shown);
      // Samples of one finding: separate isolates, laid out left to right in listing order.
      const executable = page.locator("#security .finding", {
        has: page.locator("b", { hasText: english["finding.EXECUTABLE"] }),
      });
      const samples = executable.locator(".samples bdi");
      expect(await samples.allTextContents()).toEqual([shown]);
      const bidi = page.locator("#security .finding", {
        has: page.locator("b", { hasText: english["finding.BIDI_OVERRIDE"] }),
      });
      expect(await bidi.locator(".samples").textContent()).toBe(shown);
      await page.locator("#list tr", { hasText: "a.txt" }).click();
      await page.locator("#list tr").first().click();
      await page.waitForSelector("#preview .prev-text, #preview .muted");
      expect(await page.textContent("#preview .prev-name")).toBe(shown);
      // Nothing of the name reorders the text that follows it in the row or the card.
      const order = await page
        .locator("#list tr")
        .first()
        .locator("td")
        .evaluateAll((cells) => cells.map((c) => c.getBoundingClientRect().left));
      expect(order[0]).toBeLessThan(order[1]!);
    } finally {
      await page.context().close();
    }
  });

  it("samples of several names keep their order on screen", async () => {
    const names = ["\u202Eabc.exe", "\u202Edef.exe", "ghi.exe"];
    const page = await openInPage(
      patchedZip(
        join(dir, "rlo-many.zip"),
        names.map((n) => [n, "MZ"] as [string, string]),
      ),
    );
    try {
      const executable = page.locator("#security .finding", {
        has: page.locator("b", { hasText: english["finding.EXECUTABLE"] }),
      });
      const boxes = await executable
        .locator(".samples bdi")
        .evaluateAll((els) =>
          els.map((e) => [e.textContent, e.getBoundingClientRect().left, e.getBoundingClientRect().top]),
        );
      expect(boxes.map((b) => b[0])).toEqual(["\u27e8U+202E\u27e9abc.exe", "\u27e8U+202E\u27e9def.exe", "ghi.exe"]);
      // Left to right on one line, or the later one on a lower line.
      for (let i = 1; i < boxes.length; i++) {
        const [, left, top] = boxes[i]! as [string, number, number];
        const [, prevLeft, prevTop] = boxes[i - 1]! as [string, number, number];
        expect(top > prevTop || left > prevLeft).toBe(true);
      }
    } finally {
      await page.context().close();
    }
  });

  it("an entry whose flagged name is not UTF-8 previews like any other", async () => {
    const page = await openInPage(find("zip: a name flagged").make());
    try {
      await page.locator("#list tr").first().click();
      await page.waitForSelector("#preview .prev-text");
      expect(await page.textContent("#preview .prev-text")).toBe("x");
      expect(await page.locator("#summary .fix-banner").count()).toBe(0);
    } finally {
      await page.context().close();
    }
  });

  // The list keeps the later of two entries of one path (as tar x writes it); its preview needs
  // extraction by position in the engine's walk.
  it("the preview of a path stored twice gives the listed (later) entry's bytes", async () => {
    const page = await openInPage(
      patchedZip(join(dir, "twice.zip"), [
        ["notes.txt", "the first copy"],
        ["notes.txt", "the later copy"],
      ]),
    );
    try {
      await expect.poll(() => page.locator("#list tr", { hasText: "notes.txt" }).count()).toBe(1);
      await page.locator("#list tr", { hasText: "notes.txt" }).click();
      await page.waitForSelector("#preview .prev-text");
      expect(await page.textContent("#preview .prev-text")).toBe("the later copy");
    } finally {
      await page.context().close();
    }
  });
});
