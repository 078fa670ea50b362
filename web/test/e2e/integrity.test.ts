// Damaged, encrypted and unsupported archives, made at test time by real tools (zip, 7z, GNU tar,
// bsdtar, xz, bzip2, gzip, python3's zipfile) from one source tree, with bytes flipped or cut,
// opened and extracted in Chromium through the real page and engine. For each: the verdict, the
// findings and hints the page shows, which entries the preview names as failed and why, and
// which files extraction writes: each one byte-identical to its source, none of the failed ones.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { execFile, execFileSync } from "node:child_process";
import { writeFile } from "node:fs/promises";
import {
  copyFileSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  statSync,
  truncateSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
import { promisify } from "node:util";
import type { Browser, Page } from "playwright-core";
import { findingCodes } from "../../src/core/findings";
import { stringTables } from "../../src/i18n";
import { launchBrowser, serveDist } from "./browser";

let browser: Browser;
let server: { url: string; close: () => Promise<void> };
let dir: string;
let src: string;

const run = (tool: string, args: string[], cwd?: string) =>
  execFileSync(tool, args, { cwd, stdio: ["ignore", "ignore", "inherit"], env: { ...process.env, LC_ALL: "C.UTF-8" } });

/** Flips one byte (xor 0x55) of a file, at an offset or a fraction of its size. */
function flip(path: string, at: number): string {
  const bytes = readFileSync(path);
  const offset = at < 1 ? Math.floor(bytes.length * at) : at;
  bytes[offset] = bytes[offset]! ^ 0x55;
  writeFileSync(path, bytes);
  return path;
}

/** Makes `name` in the work folder with a tool run in the source tree; answers its path. */
// GNU tar writes the same bytes every run (fixed times, order and owners), so a flip lands where it
// always does: a bzip2 or xz flip that only the stream's closing check would catch is not found today.
const fixedTar = ["--mtime=@1700000000", "--sort=name", "--owner=0", "--group=0", "--numeric-owner"];

/** 256 KiB tar records: here, about 180 KiB of zeros after the end marker. */
const wideRecords = ["--blocking-factor=512"];

function made(name: string, tool: string, args: string[]): string {
  const placed = args.map((a) => a.replace("@", join(dir, name)));
  // The options go first, so the bundled letters ("cJf") take the dash form.
  run(tool, tool === "tar" ? [...fixedTar, `-${placed[0]}`, ...placed.slice(1)] : placed, src);
  return join(dir, name);
}

/** Where a ZIP entry's data starts (python3 reads the local header). */
function zipDataOffset(path: string, entry: string): number {
  const out = execFileSync("python3", [
    "-c",
    `import struct, sys, zipfile
info = zipfile.ZipFile(sys.argv[1]).getinfo(sys.argv[2])
f = open(sys.argv[1], "rb"); f.seek(info.header_offset + 26)
n, m = struct.unpack("<HH", f.read(4))
print(info.header_offset + 30 + n + m)`,
    path,
    entry,
  ]);
  return Number(out.toString().trim());
}

/** The large tar.gz (made before the other archives). */
let big: string;
const bigTarGz = () => big;

/** Where an xz stream's last block check starts: before its index (the footer tells its size) and 12-byte footer. */
function xzBlockCheck(path: string): number {
  const bytes = readFileSync(path);
  const index = (bytes.readUInt32LE(bytes.length - 8) + 1) * 4;
  return bytes.length - 12 - index - 8;
}

/** Thirty small files of the source tree, each its own tar entry. */
const thirtyFiles = ["readme.txt", ...Array.from({ length: 29 }, (_, i) => `many/f${i + 10}.txt`)];

/** Where the header of a tar's entry `n` (from 0) starts, walking the headers' size fields. */
function tarHeaderOffset(path: string, n: number): number {
  const bytes = readFileSync(path);
  let at = 0;
  for (let i = 0; i < n; i++)
    at += 512 + Math.ceil(parseInt(bytes.toString("latin1", at + 124, at + 136), 8) / 512) * 512;
  return at;
}

/** Cuts a ZIP where its central directory starts: only the local headers are left. */
function withoutDirectory(path: string): string {
  const bytes = readFileSync(path);
  truncateSync(path, bytes.readUInt32LE(bytes.length - 6));
  return path;
}

type Reason = "damaged" | "password" | "unsupported";

interface IntegrityCase {
  kind: string;
  make: () => string;
  password?: string;
  badge: "Looks safe" | "Use caution" | "Dangerous";
  /** Finding codes the safety card must show. */
  codes?: string[];
  /** Summary hints that must show. */
  hints?: string[];
  /** Entries the preview and the extraction's failed list must name as failed, with why. */
  failed: Record<string, Reason>;
  /** Files extraction must write (all byte-identical to the source); "most" = more than half. */
  written: "all" | "most" | "some" | "none";
  /** The archive made, set before the tests run. */
  path?: string;
}

const english = stringTables.get("en")!;
const codeOfLabel = new Map(findingCodes.map((code) => [english[`finding.${code}`], code]));
const whyText: Record<Reason, string> = {
  damaged: english["act.why.damaged"]!,
  password: english["act.why.password"]!,
  unsupported: english["act.why.unsupported"]!,
};

const cases: IntegrityCase[] = [
  {
    kind: "7z, non-solid, stored: one data byte flipped",
    make: () => {
      const path = made("flip-nonsolid.7z", "7z", ["a", "-bd", "-mx=0", "-ms=off", "@", "readme.txt", "docs"]);
      return flip(path, readFileSync(path).indexOf("hello readme") + 2);
    },
    badge: "Looks safe",
    failed: { "readme.txt": "damaged" },
    written: "some",
  },
  {
    kind: "7z, solid, stored: one data byte flipped",
    make: () => {
      const path = made("flip-solid.7z", "7z", ["a", "-bd", "-mx=0", "-ms=on", "@", "readme.txt", "docs"]);
      return flip(path, readFileSync(path).indexOf("hello readme") + 2);
    },
    badge: "Looks safe",
    failed: { "readme.txt": "damaged" },
    written: "some",
  },
  {
    kind: "ZIP AES-256 (7z): one data byte flipped, authentication code fails",
    make: () => {
      const path = made("flip-aes.zip", "7z", [
        "a",
        "-bd",
        "-tzip",
        "-mem=AES256",
        "-pSecret-1",
        "@",
        "readme.txt",
        "docs",
      ]);
      return flip(path, zipDataOffset(path, "readme.txt") + 20);
    },
    password: "Secret-1",
    badge: "Looks safe",
    hints: [english["sum.encrypted"]!],
    failed: { "readme.txt": "damaged" },
    written: "some",
  },
  // One entry only: the password is checked on the damaged entry itself. Its check passes (AES's
  // verifier, ZipCrypto's check byte), so the password is taken and the entry named as damaged.
  {
    kind: "ZIP AES-256 (7z), one entry: one data byte flipped, the right password is taken",
    make: () => {
      const path = made("flip-aes-one.zip", "7z", [
        "a",
        "-bd",
        "-tzip",
        "-mem=AES256",
        "-pSecret-1",
        "@",
        "readme.txt",
      ]);
      return flip(path, zipDataOffset(path, "readme.txt") + 20);
    },
    password: "Secret-1",
    badge: "Looks safe",
    hints: [english["sum.encrypted"]!],
    failed: { "readme.txt": "damaged" },
    written: "none",
  },
  {
    kind: "ZIP ZipCrypto (zip -P), one entry: one data byte flipped, the right password is taken",
    // Past the 12-byte encryption header, whose last byte is the password check.
    make: () => {
      const path = made("flip-zipcrypto-one.zip", "zip", ["-qX", "-PSecret-1", "@", "readme.txt"]);
      return flip(path, zipDataOffset(path, "readme.txt") + 14);
    },
    password: "Secret-1",
    badge: "Looks safe",
    hints: [english["sum.encrypted"]!],
    failed: { "readme.txt": "damaged" },
    written: "none",
  },
  {
    kind: "ZIP stored (python3 zipfile): bad CRC",
    make: () => {
      const path = join(dir, "crc.zip");
      run(
        "python3",
        [
          "-c",
          "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\nfor n in sys.argv[2:]: z.write(n)",
          path,
          "readme.txt",
          "docs/a.txt",
        ],
        src,
      );
      return flip(path, zipDataOffset(path, "readme.txt") + 1);
    },
    badge: "Looks safe",
    failed: { "readme.txt": "damaged" },
    written: "some",
  },
  {
    kind: "tar.xz (xz): one compressed byte flipped",
    make: () => flip(made("flip.tar.xz", "tar", ["cJf", "@", "readme.txt", "docs", "many"]), 0.6),
    badge: "Use caution",
    codes: ["DAMAGED_ARCHIVE"],
    failed: { "readme.txt": "damaged" },
    written: "none",
  },
  {
    kind: "tar.bz2 (bzip2): one compressed byte flipped",
    // Inside the compressed data: a flip near the stream's end is caught only by its closing check.
    make: () => flip(made("flip.tar.bz2", "tar", ["cjf", "@", "readme.txt", "docs", "many"]), 0.6),
    badge: "Use caution",
    codes: ["DAMAGED_ARCHIVE"],
    failed: { "readme.txt": "damaged" },
    written: "none",
  },
  // Near the end of the compressed stream, in its last block: the tar's end marker comes before
  // it, with over 64 KiB of the record's zeros behind it (more than a decompressor's read gives
  // at once), and only the check at the block's or stream's end tells.
  {
    kind: "tar.xz (xz): last block's check flipped, after the tar's end marker",
    make: () => {
      const path = made("flip-end.tar.xz", "tar", ["cJf", "@", ...wideRecords, "readme.txt", "docs", "many"]);
      return flip(path, xzBlockCheck(path));
    },
    badge: "Use caution",
    codes: ["DAMAGED_ARCHIVE"],
    failed: { "readme.txt": "damaged", "many/f69.txt": "damaged" },
    written: "none",
  },
  {
    kind: "tar.bz2 (bzip2): a byte of the last block flipped, before the stream trailer",
    make: () => {
      const path = made("flip-end.tar.bz2", "tar", ["cjf", "@", ...wideRecords, "readme.txt", "docs", "many"]);
      return flip(path, statSync(path).size - 200);
    },
    badge: "Use caution",
    codes: ["DAMAGED_ARCHIVE"],
    failed: { "readme.txt": "damaged" },
    written: "none",
  },
  {
    kind: "tar.gz (gzip): a byte of the last deflate block flipped, before the trailer",
    make: () => {
      // Here the flip makes the inflated length differ from the trailer's.
      const path = made("flip-end.tar.gz", "tar", ["czf", "@", ...wideRecords, "readme.txt", "docs", "many"]);
      return flip(path, statSync(path).size - 17);
    },
    badge: "Use caution",
    codes: ["DAMAGED_ARCHIVE"],
    failed: { "readme.txt": "damaged" },
    written: "none",
  },
  {
    // Large enough to be extracted in parts when whole: the parts could not see the trailer.
    kind: "tar.gz (gzip), 34 MiB inflated: trailer CRC wrong",
    make: () => {
      const path = join(dir, "big-bad-trailer.tar.gz");
      copyFileSync(bigTarGz(), path);
      return flip(path, statSync(path).size - 8);
    },
    badge: "Use caution",
    codes: ["DAMAGED_ARCHIVE"],
    failed: { "readme.txt": "damaged", "big/p7.txt": "damaged" },
    written: "none",
  },
  {
    kind: "tar.gz (gzip), 34 MiB inflated: intact, extracted in parts",
    make: () => bigTarGz(),
    badge: "Looks safe",
    failed: {},
    written: "all",
  },
  {
    // The stream's check covers every entry and cannot say which one is wrong: none is vouched for.
    kind: "tar.gz (gzip): trailer CRC wrong, every entry intact",
    make: () => {
      const path = made("bad-trailer.tar.gz", "tar", ["czf", "@", "readme.txt", "docs", "many"]);
      return flip(path, statSync(path).size - 8);
    },
    badge: "Use caution",
    codes: ["DAMAGED_ARCHIVE"],
    failed: { "readme.txt": "damaged" },
    written: "none",
  },
  {
    kind: "tar.gz (gzip): cut at three quarters",
    make: () => {
      const path = made("cut.tar.gz", "tar", ["czf", "@", "readme.txt", "docs", "many"]);
      truncateSync(path, Math.floor((statSync(path).size * 3) / 4));
      return path;
    },
    badge: "Use caution",
    codes: ["DAMAGED_ARCHIVE"],
    failed: {},
    written: "most",
  },
  {
    kind: "ZIP deflated (zip): cut in half, read from its local headers",
    make: () => {
      const path = made("cut-half.zip", "zip", ["-qrX9", "@", "readme.txt", "docs", "many"]);
      truncateSync(path, Math.floor(statSync(path).size / 2));
      return path;
    },
    badge: "Use caution",
    codes: ["DAMAGED_ARCHIVE"],
    failed: {},
    written: "some",
  },
  {
    kind: "tar (bsdtar): one damaged header before evil.exe",
    make: () => {
      const path = made("damaged-header.tar", "bsdtar", [
        "--format=ustar",
        "-cf",
        "@",
        "readme.txt",
        "docs/a.txt",
        "evil.exe",
      ]);
      const bytes = readFileSync(path);
      // The second header (docs/a.txt) overwritten: bsdtar and GNU tar go on to evil.exe.
      const header = bytes.indexOf("docs/a.txt");
      bytes.fill(0x58, header, header + 512);
      writeFileSync(path, bytes);
      return path;
    },
    badge: "Use caution",
    codes: ["DAMAGED_ARCHIVE", "EXECUTABLE"],
    failed: {},
    written: "all",
  },
  {
    // libarchive's tar reader stops at a header that fails behind its pax header; the gzip stream
    // around it is whole, so the entries before it are too.
    kind: "tar.gz (python3 tarfile, pax, gzip): 30 entries, the 24th header's checksum flipped",
    make: () => {
      const tar = join(dir, "pax-damaged.tar");
      run(
        "python3",
        [
          "-c",
          // A fractional time: each entry gets a pax header.
          "import sys, tarfile\nwith tarfile.open(sys.argv[1], 'w', format=tarfile.PAX_FORMAT) as t:\n" +
            "    for n in sys.argv[2:]: t.add(n, filter=lambda i: (setattr(i, 'mtime', 1700000000.5), i)[1])",
          tar,
          ...thirtyFiles,
        ],
        src,
      );
      flip(tar, tarHeaderOffset(tar, 23) + 150);
      writeFileSync(`${tar}.gz`, execFileSync("gzip", ["-nc", tar]));
      return `${tar}.gz`;
    },
    badge: "Use caution",
    codes: ["DAMAGED_ARCHIVE"],
    failed: {},
    written: "all",
  },
  {
    kind: "ZIP ZipCrypto (zip): end record and directory cut",
    make: () => withoutDirectory(made("zipcrypto-cut.zip", "zip", ["-qrX", "-PSecret-1", "@", "readme.txt", "docs"])),
    password: "Secret-1",
    badge: "Use caution",
    codes: ["DAMAGED_ARCHIVE", "ENCRYPTED"],
    hints: [english["sum.encrypted"]!],
    failed: {},
    written: "all",
  },
  {
    kind: "ZIP AES-256 (7z): end record and directory cut, no password given",
    make: () =>
      withoutDirectory(
        made("aes-cut.zip", "7z", ["a", "-bd", "-tzip", "-mem=AES256", "-pSecret-1", "@", "readme.txt", "docs"]),
      ),
    password: "",
    badge: "Use caution",
    codes: ["DAMAGED_ARCHIVE", "ENCRYPTED"],
    hints: [english["sum.encrypted"]!],
    failed: { "readme.txt": "password" },
    written: "none",
  },
  // Every entry is locked by its password, which this engine cannot use on 7-Zip: none is named
  // damaged or unsupported, whatever decoding the ciphertext would make of it.
  ...(["on", "off"] as const).map((solid): IntegrityCase => ({
    kind: `7z with encrypted contents (7z -p -ms=${solid}): no password asked, every entry locked`,
    make: () =>
      made(`content-encrypted-${solid}.7z`, "7z", [
        "a",
        "-bd",
        "-mhe=off",
        `-ms=${solid}`,
        "-pSecret-1",
        "@",
        "readme.txt",
        "docs",
      ]),
    badge: "Looks safe",
    codes: ["ENCRYPTED"],
    hints: [english["sum.encrypted"]!, english["sum.undecryptable"]!],
    failed: { "readme.txt": "password", "docs/a.txt": "password" },
    written: "none",
  })),
  {
    kind: "ZIP Deflate64 (7z -mm=Deflate64)",
    make: () => made("deflate64.zip", "7z", ["a", "-bd", "-tzip", "-mm=Deflate64", "@", "readme.txt", "docs"]),
    badge: "Looks safe",
    failed: { "readme.txt": "unsupported", "docs/a.txt": "unsupported" },
    written: "none",
  },
];

// The large tar.gz first, without blocking the worker for long (the runner must hear from it).
beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), "veskar-integrity-"));
  src = join(dir, "src");
  mkdirSync(join(src, "big"), { recursive: true });
  writeFileSync(join(src, "readme.txt"), "hello readme\n".repeat(40));
  // Eight files of about 4.3 MiB, each its own text: past the size at which a tar.gz is read in parts.
  for (let i = 0; i < 8; i++) {
    const lines: string[] = [];
    for (let n = 0; n < 200_000; n++) lines.push(`part ${i} line ${n * 7919 + i}`);
    await writeFile(join(src, `big/p${i}.txt`), lines.join("\n") + "\n");
  }
  big = join(dir, "big.tar.gz");
  await promisify(execFile)("tar", [...fixedTar, "-czf", big, "readme.txt", "big"], { cwd: src });
});

beforeAll(() => {
  mkdirSync(join(src, "docs"));
  mkdirSync(join(src, "many"));
  writeFileSync(join(src, "docs/a.txt"), "first doc\n".repeat(30));
  writeFileSync(join(src, "evil.exe"), "MZ not really a program\n");
  for (let i = 10; i < 70; i++) {
    const lines: string[] = [];
    for (let n = i; n <= i * 97; n++) lines.push(String(n));
    writeFileSync(join(src, `many/f${i}.txt`), lines.join("\n") + "\n");
  }
  for (const c of cases) c.path = c.make();
});

beforeAll(async () => {
  server = await serveDist();
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
});

/** Every file of the source tree, as path → bytes. */
function sourceFiles(): Map<string, Buffer> {
  const out = new Map<string, Buffer>();
  const walk = (folder: string) => {
    for (const name of readdirSync(folder)) {
      const full = join(folder, name);
      if (statSync(full).isDirectory()) walk(full);
      else out.set(relative(src, full), readFileSync(full));
    }
  };
  walk(src);
  return out;
}

const pickPrivateFolder = () => {
  (window as unknown as { showDirectoryPicker: unknown }).showDirectoryPicker = async () => {
    const root = await navigator.storage.getDirectory();
    return root.getDirectoryHandle("picked", { create: true });
  };
};

/** Every file under the picked folder (below the archive's own folder) as path → bytes. */
async function pickedFiles(page: Page): Promise<Map<string, Buffer>> {
  const tree: Record<string, string> = await page.evaluate(async () => {
    const out: Record<string, string> = {};
    const walk = async (folder: FileSystemDirectoryHandle, prefix: string) => {
      for await (const [name, handle] of folder as unknown as AsyncIterable<[string, FileSystemHandle]>) {
        if (handle.kind === "file") {
          const bytes = new Uint8Array(await (await (handle as FileSystemFileHandle).getFile()).arrayBuffer());
          let text = "";
          for (const b of bytes) text += String.fromCharCode(b);
          out[prefix + name] = btoa(text);
        } else {
          await walk(handle as FileSystemDirectoryHandle, prefix + name + "/");
        }
      }
    };
    const root = await navigator.storage.getDirectory();
    await walk(await root.getDirectoryHandle("picked", { create: true }), "");
    return out;
  });
  // The archive's folder ("name/") is not part of the entry paths.
  return new Map(
    Object.entries(tree).map(([path, b64]) => [path.slice(path.indexOf("/") + 1), Buffer.from(b64, "base64")]),
  );
}

async function openCase(c: IntegrityCase): Promise<Page> {
  const page = await (await browser.newContext()).newPage();
  await page.addInitScript(pickPrivateFolder);
  await page.goto(server.url);
  await page.setInputFiles("#file", c.path!);
  if (c.password !== undefined) {
    await page.waitForSelector("#pw-dialog[open]");
    if (c.password) {
      await page.fill("#pw-input", c.password);
      await page.press("#pw-input", "Enter");
    } else {
      await page.click("#pw-dialog[open] #pw-cancel");
    }
  }
  // A password refused comes back as the dialog's "wrong" line instead of the result.
  await page.waitForSelector("#result:not([hidden]) #security .badge, #pw-wrong:not([hidden])");
  return page;
}

async function previewError(page: Page, path: string): Promise<string> {
  const slash = path.lastIndexOf("/");
  const name = new RegExp(`^${path.slice(slash + 1).replace(/\./g, "\\.")}$`);
  const row = page.locator("#list tr", { has: page.locator(".file", { hasText: name }) });
  await (slash < 0 ? row : row.filter({ has: page.locator(".dir", { hasText: path.slice(0, slash + 1) }) }))
    .first()
    .click();
  // Only failed entries are looked at: their preview ends in an error line.
  // A damaged compressed stream is read up to its damage first: allow a loaded machine its time.
  await page.waitForSelector("#preview .error", { timeout: 90_000 });
  return (await page.textContent("#preview .error")) ?? "";
}

describe("damaged, encrypted and unsupported archives through the page", () => {
  const source = () => sourceFiles();

  it.each(cases)("$kind", async (c) => {
    const page = await openCase(c);
    try {
      expect(await page.locator("#pw-dialog[open]").count()).toBe(0);
      expect(await page.textContent("#security .badge")).toBe(c.badge);
      const codes = (await page.locator("#security .finding b").allTextContents()).map((l) => codeOfLabel.get(l) ?? l);
      for (const code of c.codes ?? []) expect(codes).toContain(code);
      if (!c.codes?.includes("DAMAGED_ARCHIVE")) expect(codes).not.toContain("DAMAGED_ARCHIVE");
      const hints = await page.locator("#summary .hint").allTextContents();
      for (const hint of c.hints ?? []) expect(hints).toContain(hint);
      for (const [path, reason] of Object.entries(c.failed))
        expect(await previewError(page, path)).toBe(whyText[reason]);

      await page.click("#extract");
      await page.waitForFunction(() => /^Extracted /.test(document.getElementById("status")?.textContent ?? ""));
      const failedList = await page.$$eval("#failed-list:not([hidden]) li", (rows) =>
        rows.map((row) => row.textContent ?? ""),
      );
      for (const [path, reason] of Object.entries(c.failed))
        expect(failedList).toContain(`${path} — ${whyText[reason]}`);
      const written = await pickedFiles(page);
      const all = source();
      for (const [path, bytes] of written) {
        expect(all.has(path), `${path} is no source file`).toBe(true);
        expect(bytes.equals(all.get(path)!), `${path} written with other bytes than its source`).toBe(true);
      }
      for (const path of Object.keys(c.failed)) expect(written.has(path), `${path} left on disk`).toBe(false);
      const listed = await page.locator("#list tr").count();
      if (c.written === "all") expect(written.size).toBe(listed);
      if (c.written === "most") expect(written.size).toBeGreaterThan(listed / 2);
      if (c.written === "some") expect(written.size).toBeGreaterThan(0);
      if (c.written === "none") expect(written.size).toBe(0);
      console.log(`${c.kind}: listed ${listed}, written ${written.size}, verdict ${c.badge}`);
    } finally {
      await page.context().close();
    }
  });
});

describe("names and empty inputs", () => {
  // Stored decomposed (NFD), as a Mac writes them: Korean jamo, an e with a combining accent.
  const hangulNfd = "\u1112\u1161\u11ab\u1100\u1173\u11af.txt";
  it.each([
    {
      kind: "names stored decomposed (NFD)",
      stored: [
        [hangulNfd, "hangul"],
        ["cafe\u0301.txt", "accent"],
      ],
      badge: "Looks safe",
      codes: ["MAC_NAMES"],
      macSamples: "\ud55c\uae00.txt, caf\u00e9.txt",
      rows: ["\ud55c\uae00.txt", "caf\u00e9.txt"],
      written: { "\ud55c\uae00.txt": "hangul", "caf\u00e9.txt": "accent" },
    },
    {
      // Recomposed, the two are one path: the list shows the last, both are written.
      kind: "one name in both spellings, composed first",
      stored: [
        ["\ud55c\uae00.txt", "composed"],
        [hangulNfd, "decomposed"],
      ],
      badge: "Use caution",
      codes: ["MAC_NAMES", "DUPLICATE_PATH"],
      macSamples: "\ud55c\uae00.txt",
      rows: ["\ud55c\uae00.txt"],
      written: { "\ud55c\uae00.txt": "composed", "\ud55c\uae00 (2).txt": "decomposed" },
    },
  ])("ZIP $kind: listed and written recomposed", async (c) => {
    const path = join(dir, `names-${c.codes.length}.zip`);
    run("python3", [
      "-c",
      "import json, sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\nfor n, d in json.loads(sys.argv[2]): z.writestr(n, d)",
      path,
      JSON.stringify(c.stored),
    ]);
    const page = await openCase({
      kind: c.kind,
      make: () => path,
      path,
      badge: "Looks safe",
      failed: {},
      written: "all",
    });
    try {
      expect(await page.textContent("#security .badge")).toBe(c.badge);
      const findings = await page
        .locator("#security .finding")
        .evaluateAll((items) =>
          items.map((item) => [item.querySelector("b")?.textContent, item.querySelector(".samples")?.textContent]),
        );
      expect(findings.map(([label]) => codeOfLabel.get(label!)).sort()).toEqual([...c.codes].sort());
      // The engine lists the names composed: the raw directory pass is what finds them.
      expect(findings.find(([label]) => label === english["finding.MAC_NAMES"])![1]).toBe(c.macSamples);
      expect(await page.locator("#list tr .file").allTextContents()).toEqual(c.rows);
      await page.click("#extract");
      await page.waitForFunction(() => /^Extracted /.test(document.getElementById("status")?.textContent ?? ""));
      const written = await pickedFiles(page);
      expect(Object.fromEntries([...written].map(([name, bytes]) => [name, bytes.toString()]))).toEqual(c.written);
    } finally {
      await page.context().close();
    }
  });

  it.each([
    ["nothing.zip", false, () => writeFileSync(join(dir, "nothing.zip"), "")],
    ["zeros.zip", false, () => writeFileSync(join(dir, "zeros.zip"), Buffer.alloc(4096))],
    [
      "empty.zip",
      true,
      () =>
        run("python3", [
          "-c",
          "import sys, zipfile; zipfile.ZipFile(sys.argv[1], 'w').close()",
          join(dir, "empty.zip"),
        ]),
    ],
    ["empty.tar", true, () => run("tar", ["cf", join(dir, "empty.tar"), "-T", "/dev/null"])],
  ])("%s opens as an empty archive: %s", async (name, opens, make) => {
    make();
    const page = await (await browser.newContext()).newPage();
    try {
      await page.goto(server.url);
      await page.setInputFiles("#file", join(dir, name));
      if (opens) {
        await page.waitForSelector("#result:not([hidden]) #security .badge");
        expect(await page.textContent("#security .badge")).toBe("Looks safe");
        expect(await page.textContent("#summary .one-line")).toMatch(/^0 files/);
      } else {
        await page.waitForSelector("#error:not([hidden])");
        expect(await page.textContent("#error")).toContain(name);
        expect(await page.isVisible("#result")).toBe(false);
      }
    } finally {
      await page.context().close();
    }
  });
});

describe("a compressed file that holds no archive, or whose data fails before any entry", () => {
  // A text of one number a line, which libarchive's mtree reader would take for a spec; and a
  // small tar, one compressed block, with a byte of it flipped.
  const smallTar = () => execFileSync("tar", [...fixedTar, "-cf", "-", "readme.txt", "docs"], { cwd: src });
  const flipped = (bytes: Buffer) => {
    bytes[Math.floor((bytes.length * 4) / 5)]! ^= 0x55;
    return bytes;
  };
  it.each([
    ["lone.txt.gz", () => execFileSync("gzip", ["-c", join(src, "many/f20.txt")]), "err.why.format"],
    ["lone.txt.bz2", () => execFileSync("bzip2", ["-c", join(src, "many/f20.txt")]), "err.why.format"],
    ["lone.txt.xz", () => execFileSync("xz", ["-c", join(src, "many/f20.txt")]), "err.why.format"],
    ["flipped.tar.bz2", () => flipped(execFileSync("bzip2", ["-c"], { input: smallTar() })), "err.why.damaged"],
    ["flipped.tar.gz", () => flipped(execFileSync("gzip", ["-nc"], { input: smallTar() })), "err.why.damaged"],
  ])("%s gets the open error", async (name, make, reason) => {
    writeFileSync(join(dir, name), make());
    const page = await (await browser.newContext()).newPage();
    try {
      await page.goto(server.url);
      await page.setInputFiles("#file", join(dir, name));
      await page.waitForSelector("#error:not([hidden])");
      expect(await page.textContent("#error")).toContain(name);
      expect(await page.textContent("#error")).toContain(english[reason]!);
      expect(await page.isVisible("#result")).toBe(false);
    } finally {
      await page.context().close();
    }
  });
});
