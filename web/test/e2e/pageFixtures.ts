// Archives for the page tests, made at test time by real tools (zip, 7z, python3's zipfile).
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { buildZip, type BuildEntry } from "../helpers/zipBuilder";

export const previewLimit = 262144;

function python(script: string, ...args: string[]): void {
  execFileSync("python3", ["-c", script, ...args], { stdio: "inherit" });
}

/** A stored ZIP from [name, bytes] pairs, written with python3's zipfile. */
export function zipOf(out: string, entries: readonly (readonly [string, Uint8Array])[]): string {
  const dir = mkdtempSync(join(tmpdir(), "veskar-entries-"));
  const list: [string, string][] = entries.map(([name, data], i) => {
    const file = join(dir, String(i));
    writeFileSync(file, data);
    return [name, file];
  });
  python(
    `import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for name, path in json.load(open(sys.argv[2])):
        z.write(path, name)`,
    out,
    writeJson(dir, list),
  );
  return out;
}

function writeJson(dir: string, value: unknown): string {
  const file = join(dir, "list.json");
  writeFileSync(file, JSON.stringify(value));
  return file;
}

const ascii = (length: number, fill = "a") => new TextEncoder().encode(fill.repeat(length));

/** Every fixture the page tests use, in one fresh folder. */
export function makePageFixtures(): Record<string, string> {
  const dir = mkdtempSync(join(tmpdir(), "veskar-page-"));
  const at = (name: string) => join(dir, name);

  // Preview edge cases.
  const utf8Cut = new Uint8Array(previewLimit + 10);
  utf8Cut.fill(0x61);
  utf8Cut.set(new TextEncoder().encode("가"), previewLimit - 1); // 3 bytes across the limit
  const utf16 = (text: string) => {
    const out = new Uint8Array(2 + text.length * 2);
    out.set([0xff, 0xfe]);
    for (let i = 0; i < text.length; i++) {
      out[2 + 2 * i] = text.charCodeAt(i) & 0xff;
      out[3 + 2 * i] = text.charCodeAt(i) >> 8;
    }
    return out;
  };
  const cp949 = new Uint8Array(
    execFileSync("python3", ["-c", "import sys; sys.stdout.buffer.write('제주 여행 일정\\n'.encode('cp949'))"]),
  );
  const png = new Uint8Array(
    execFileSync("python3", [
      "-c",
      `import struct, sys, zlib
def chunk(k, d): return struct.pack(">I", len(d)) + k + d + struct.pack(">I", zlib.crc32(k + d))
raw = b"".join(b"\\x00" + b"\\xff\\x00\\x00\\xff" * 4 for _ in range(4))
sys.stdout.buffer.write(b"\\x89PNG\\r\\n\\x1a\\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 4, 8, 6, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))`,
    ]),
  );
  writeFileSync(at("picture.png"), png);
  writeFileSync(at("notes.txt"), "just a text file, not an archive\n");
  // A large, hard-to-compress entry keeps the engine busy while the test selects another one.
  const slow = new Uint8Array(24 * 1024 * 1024);
  for (let i = 0, x = 12345; i < slow.length; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    slow[i] = 0x61 + ((x >>> 24) % 26);
  }
  zipOf(at("preview.zip"), [
    ["exact.txt", ascii(previewLimit, "e")],
    ["over.txt", ascii(previewLimit + 1, "o")],
    ["utf16.txt", utf16("UTF-16 한글 text")],
    ["utf16-nobom.bin", utf16("plain").subarray(2)],
    ["cut.txt", utf8Cut],
    ["korean.txt", cp949],
    ["picture.png", png],
    ["empty.dat", new Uint8Array(0)],
    ["slow-a.log", slow],
    ["b.txt", new TextEncoder().encode("this is B")],
    // what decides text, image or nothing: the name, then the size against the limit
    ["big.log", ascii(5 * 1024 * 1024, "l")],
    ["big.bin", ascii(5 * 1024 * 1024, "x")],
    ["small.bin", ascii(200 * 1024, "s")],
    ["readme.old", ascii(previewLimit + 1, "r")],
    ["Dockerfile", ascii(previewLimit + 1, "d")],
    ["photo.PNG", png],
  ]);

  // 501 files for the row limit.
  zipOf(
    at("many.zip"),
    Array.from(
      { length: 501 },
      (_, i) => [`files/f${String(i).padStart(3, "0")}.txt`, new TextEncoder().encode(String(i))] as const,
    ),
  );

  // An encrypted ZIP whose names are readable without the password.
  const plain = join(dir, "plain");
  mkdirSync(plain);
  writeFileSync(join(plain, "letter.txt"), "secret letter\n");
  writeFileSync(join(plain, "setup.exe"), "MZ");
  execFileSync("zip", ["-q", "-P", "hunter2", at("locked.zip"), "letter.txt", "setup.exe"], { cwd: plain });

  // The same two files under AES-256 (7z's ZIP writer); a 7z whose list of files is encrypted too;
  // a 7z cut short.
  execFileSync(
    "7z",
    ["a", "-bd", "-tzip", "-mem=AES256", "-phunter2", at("locked-aes.zip"), "letter.txt", "setup.exe"],
    { cwd: plain, stdio: "ignore" },
  );
  execFileSync("7z", ["a", "-bd", "-mhe=on", "-phunter2", at("hidden-list.7z"), "letter.txt"], {
    cwd: plain,
    stdio: "ignore",
  });
  execFileSync("7z", ["a", "-bd", at("whole.7z"), "letter.txt", "setup.exe"], { cwd: plain, stdio: "ignore" });
  writeFileSync(at("cut.7z"), readFileSync(at("whole.7z")).subarray(0, 40));

  // Entries whose directory records all point at one stored block (no tool writes these).
  const overlap = (count: number): Uint8Array => {
    const block = new TextEncoder().encode("shared bytes\n");
    // names of one length, so every record spans exactly the one shared local entry
    const name = (i: number) => `shared/${String(i).padStart(2, "0")}.txt`;
    const entries: BuildEntry[] = [{ name: name(0), data: block }];
    for (let i = 1; i < count; i++) entries.push({ name: name(i), pointsAt: { offset: 0, compSize: block.length } });
    entries.push({ name: "own.txt", data: "not shared\n" });
    return buildZip(entries).bytes;
  };
  writeFileSync(at("overlap2.zip"), overlap(2));
  writeFileSync(at("overlap25.zip"), overlap(25));

  return {
    dir,
    overlap2: at("overlap2.zip"),
    overlap25: at("overlap25.zip"),
    preview: at("preview.zip"),
    many: at("many.zip"),
    locked: at("locked.zip"),
    lockedAes: at("locked-aes.zip"),
    hiddenList: at("hidden-list.7z"),
    cut7z: at("cut.7z"),
    picture: at("picture.png"),
    text: at("notes.txt"),
  };
}
