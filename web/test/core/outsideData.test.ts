import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { bytesRangeReader, readCentralDirectory, type RangeReader } from "../../src/core/centralDirectory";
import { checkOutsideData, findOutsideData, type OutsideData } from "../../src/core/outsideData";
import { decodeNames } from "../../src/core/nameEncoding";
import { run, tempDir } from "../helpers/zipTools";

const tmp = tempDir();
afterAll(() => tmp.remove());

async function sh(script: string): Promise<void> {
  const r = await run("bash", ["-euo", "pipefail", "-c", script], undefined, tmp.path);
  if (r.status !== 0) throw new Error(`${script}\n${r.stderr}`);
}

/** A reader that counts its calls and bytes, so a test can see what was read. */
function countingReader(bytes: Uint8Array): { read: RangeReader; calls: () => number; bytes: () => number } {
  const inner = bytesRangeReader(bytes);
  let calls = 0;
  let total = 0;
  return {
    read: async (offset, length) => {
      calls++;
      const got = await inner(offset, length);
      total += got.length;
      return got;
    },
    calls: () => calls,
    bytes: () => total,
  };
}

async function outsideOf(path: string): Promise<{ outside: OutsideData | null; bytes: Uint8Array }> {
  const bytes = new Uint8Array(readFileSync(tmp.file(path)));
  const cd = await readCentralDirectory(bytesRangeReader(bytes), bytes.length);
  return { outside: cd && (await findOutsideData(bytesRangeReader(bytes), bytes.length, cd)), bytes };
}

/** Names that 7-Zip and bsdtar would write from the file (7-Zip reads local headers too). */
async function namesOtherToolsList(path: string): Promise<Set<string>> {
  const names = new Set<string>();
  const seven = await run("7z", ["l", "-ba", "-slt", tmp.file(path)]);
  for (const line of seven.stdout.split("\n")) if (line.startsWith("Path = ")) names.add(line.slice(7));
  const tar = await run("bsdtar", ["-tf", tmp.file(path)]);
  for (const line of tar.stdout.split("\n")) if (line) names.add(line);
  names.delete(tmp.file(path));
  return names;
}

// Python's zipfile writes each entry where the last one ended (start_dir); moving that mark on
// past bytes written by hand leaves them in place, with the directory pointing around them.
const pyGaps = (out: string, body: string) =>
  `python3 - <<'EOF'
import zipfile
f = open('${out}', 'wb')
z = zipfile.ZipFile(f, 'w')
def put(b):
    f.seek(z.start_dir); f.write(b); z.start_dir = f.tell()
def junk(n): put(b'\\x00junk' * n)
def local(name, data):
    size = len(data).to_bytes(4, 'little')
    put(b'PK\\x03\\x04' + bytes([20] + [0] * 13) + size + size + len(name).to_bytes(2, 'little') + bytes(2) + name + data)
${body}
z.close()
EOF`;

// A minimal Windows program as a self-extractor's stub: headers (512 bytes) and one 512-byte section.
const peStub = `python3 - <<'EOF'
import struct
b = bytearray(1024)
b[0:2] = b'MZ'; struct.pack_into('<I', b, 0x3c, 0x40); b[0x40:0x44] = b'PE\\0\\0'
struct.pack_into('<HHIIIHH', b, 0x44, 0x14c, 1, 0, 0, 0, 224, 0x102)
opt = 0x58; struct.pack_into('<H', b, opt, 0x10b); struct.pack_into('<I', b, opt + 60, 0x200)
struct.pack_into('<I', b, opt + 92, 16)
sec = opt + 224; b[sec:sec + 5] = b'.text'; struct.pack_into('<II', b, sec + 16, 0x200, 0x200)
open('stub.exe', 'wb').write(b)
EOF`;

describe("findOutsideData: archives made by real tools", () => {
  // Each row makes one archive; `hidden` lists what the check must name, `regions` where.
  beforeAll(() =>
    sh(
      "mkdir -p src/d && echo hello > src/a.txt && seq 1 5000 > src/n.txt && head -c 70000 /dev/urandom > src/d/b.bin && " +
        "(cd src && zip -q ../inner.zip a.txt n.txt) && printf 'MZ evil' > evil.exe && zip -q first.zip evil.exe && " +
        peStub,
    ),
  );

  // Each row makes one archive; `regions` says where bytes lie outside, `hidden` and `kinds` what
  // the check must name in them.
  const rows: {
    title: string;
    file: string;
    make: string;
    regions: string[];
    hidden?: string[];
    kinds?: string[];
  }[] = [
    {
      title: "Info-ZIP with its extra fields, folders and an archive comment",
      file: "infozip.zip",
      make: "(cd src && zip -qr ../infozip.zip .) && echo 'a comment' | zip -qz infozip.zip",
      regions: [],
    },
    {
      title: "Info-ZIP writing to a pipe (data descriptors on every entry)",
      file: "piped.zip",
      make: "(cd src && zip -q - n.txt a.txt) | cat > piped.zip",
      regions: [],
    },
    {
      title: "Info-ZIP with ZIP64 records forced (-fz)",
      file: "zip64.zip",
      make: "(cd src && zip -q -fz ../zip64.zip n.txt a.txt)",
      regions: [],
    },
    {
      title: "python zipfile, deflated, with a comment",
      file: "python.zip",
      make:
        "python3 -c \"import zipfile\nwith zipfile.ZipFile('python.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n" +
        " z.writestr('x/a.txt', 'alpha' * 100); z.writestr('b.txt', ''); z.comment = b'made by python'\"",
      regions: [],
    },
    {
      title: "python zipfile writing to a stream (data descriptors), one entry with ZIP64 forced",
      file: "pystream.zip",
      make:
        "python3 -c \"import sys, zipfile\nwith zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED) as z:\n" +
        " e = z.open('a.txt', 'w', force_zip64=True); e.write(b'alpha' * 1000); e.close(); z.writestr('b.txt', 'bravo')\"" +
        " | cat > pystream.zip",
      regions: [],
    },
    {
      title: "python zipfile with no entries",
      file: "empty.zip",
      make: "python3 -c \"import zipfile; zipfile.ZipFile('empty.zip', 'w').close()\"",
      regions: [],
    },
    {
      title: "7-Zip's ZIP writer",
      file: "sevenzip.zip",
      make: "7z a -tzip -bd sevenzip.zip ./src/* > /dev/null",
      regions: [],
    },
    {
      title: "bsdtar's ZIP writer",
      file: "bsdtar.zip",
      make: "bsdtar -a -cf bsdtar.zip -C src .",
      regions: [],
    },
    {
      title: "a self-extractor: unzipsfx with a ZIP behind it, offsets adjusted by zip -A",
      file: "sfx.zip",
      make: "cat /usr/bin/unzipsfx inner.zip > sfx.zip && zip -qA sfx.zip",
      regions: [],
    },
    {
      title: "a self-extractor whose offsets were left as they were",
      file: "sfxraw.zip",
      make: "cat /usr/bin/unzipsfx inner.zip > sfxraw.zip",
      regions: [],
    },
    {
      title: "a shell-script stub in front",
      file: "script.zip",
      make: "printf '#!/bin/sh\\nunzip \"$0\"\\nexit 0\\n' | cat - inner.zip > script.zip && zip -qA script.zip",
      regions: [],
    },
    {
      title: "a Windows self-extractor: a program's headers and one section, then the ZIP",
      file: "pesfx.zip",
      make: "cat stub.exe inner.zip > pesfx.zip && zip -qA pesfx.zip",
      regions: [],
    },
    {
      title: "a signed Android package: the signing block between the last entry and the directory",
      file: "apk.zip",
      make: pyGaps(
        "apk.zip",
        "z.writestr('AndroidManifest.xml', 'x'); pairs = (12).to_bytes(8, 'little') + bytes(12); " +
          "n = len(pairs) + 24; put(n.to_bytes(8, 'little') + pairs + n.to_bytes(8, 'little') + b'APK Sig Block 42')",
      ),
      regions: [],
    },
    {
      title: "two ZIPs joined: the first one's evil.exe is what 7-Zip extracts",
      file: "joined.zip",
      make: "cat first.zip inner.zip > joined.zip",
      regions: ["before"],
      hidden: ["evil.exe"],
    },
    {
      title: "a local entry in front of the directory's first one (offsets adjusted)",
      file: "front.zip",
      make:
        "python3 -c \"import sys; b = open('first.zip', 'rb').read(); sys.stdout.buffer.write(b[:b.find(b'PK\\x01\\x02')])\"" +
        " > front.zip && cat inner.zip >> front.zip && zip -qA front.zip",
      regions: ["before"],
      hidden: ["evil.exe"],
    },
    {
      title: "a program and text appended after the end record",
      file: "appended.zip",
      make: "cat inner.zip /usr/bin/true > appended.zip && echo payload >> appended.zip",
      regions: ["after"],
      kinds: ["program"],
    },
    {
      title: "a 7z archive appended after the end record",
      file: "appended7z.zip",
      make: "7z a -bd x.7z evil.exe > /dev/null && cat inner.zip x.7z > appended7z.zip",
      regions: ["after"],
      kinds: ["7z"],
    },
    {
      title: "bytes between entries, and between the last entry and the directory",
      file: "between.zip",
      make: pyGaps("between.zip", "z.writestr('a.txt', 'alpha'); junk(3); z.writestr('b.txt', 'bravo'); junk(1)"),
      regions: ["between", "between"],
    },
    {
      title: "a local entry hidden between two listed ones",
      file: "betweenlocal.zip",
      make: pyGaps(
        "betweenlocal.zip",
        "z.writestr('a.txt', 'alpha'); local(b'../evil.bat', b'calc'); z.writestr('b.txt', 'bravo')",
      ),
      regions: ["between"],
      hidden: ["../evil.bat"],
    },
    {
      title: "bytes after a Windows self-extractor's program, before the first entry",
      file: "pejunk.zip",
      make: "(cat stub.exe; echo hidden; cat inner.zip) > pejunk.zip && zip -qA pejunk.zip",
      regions: ["before"],
    },
    {
      title: "bytes after a self-extractor's program, before the first entry",
      file: "stubjunk.zip",
      make: "(cat /usr/bin/unzipsfx; echo hidden; cat inner.zip) > stubjunk.zip",
      regions: ["before"],
    },
  ];

  it.each(rows)("$title", async (row) => {
    await sh(row.make);
    const path = row.file;
    const { outside, bytes } = await outsideOf(path);
    expect(outside, "the directory is read").not.toBeNull();
    expect(outside!.regions.map((r) => r.place)).toEqual(row.regions);
    const hiddenNames = outside!.items.flatMap((item) => (item.entry ? [item.entry.rawPath] : []));
    expect(hiddenNames).toEqual(row.hidden ?? []);
    expect(outside!.items.filter((item) => !item.entry).map((item) => item.kind)).toEqual(row.kinds ?? []);

    // Whatever another extractor writes is either listed or named among the findings.
    const cd = (await readCentralDirectory(bytesRangeReader(bytes), bytes.length))!;
    const listed = new Set(decodeNames(cd).names);
    const findings = await checkOutsideData(bytesRangeReader(bytes), bytes.length, cd);
    const named = new Set(findings.flatMap((f) => f.samples));
    for (const name of await namesOtherToolsList(path)) {
      if (!listed.has(name) && !listed.has(`${name}/`)) expect(named, `${name} is named`).toContain(name);
    }
    if (row.regions.length) expect(findings.map((f) => f.code)).toContain("HIDDEN_DATA");
    else expect(findings).toEqual([]);
  });
});

describe("checkOutsideData: findings and reads", () => {
  const findingsOf = async (file: string) => {
    const bytes = new Uint8Array(readFileSync(tmp.file(file)));
    const cd = await readCentralDirectory(bytesRangeReader(bytes), bytes.length);
    return checkOutsideData(bytesRangeReader(bytes), bytes.length, cd);
  };
  const codes = (findings: { code: string; count: number; samples: string[] }[]) =>
    Object.fromEntries(findings.map((f) => [f.code, f.samples]));

  it("names a hidden entry and inspects it like a listed one; the regions as byte ranges", async () => {
    const joined = codes(await findingsOf("joined.zip"));
    expect(joined.HIDDEN_DATA?.[0]).toBe("evil.exe");
    expect(joined.HIDDEN_DATA?.[1]).toMatch(/^\d+ bytes before the first entry \(at byte 0\)$/);
    expect(joined.EXECUTABLE).toEqual(["evil.exe"]);
    const between = await findingsOf("betweenlocal.zip");
    expect(between.find((f) => f.code === "PATH_TRAVERSAL")?.samples).toEqual(["../evil.bat"]);
    expect(between[0]).toMatchObject({ code: "HIDDEN_DATA", severity: "warn", count: 1 });
    expect(codes(await findingsOf("appended7z.zip")).HIDDEN_DATA?.[0]).toMatch(/^7z archive at byte \d+$/);
  });

  it("reads the directory itself for a program with a ZIP behind it, and nothing for other files", async () => {
    const plain = async (file: string) => {
      const bytes = new Uint8Array(readFileSync(tmp.file(file)));
      return checkOutsideData(bytesRangeReader(bytes), bytes.length, null);
    };
    expect(await plain("sfx.zip")).toEqual([]);
    expect(await plain("pesfx.zip")).toEqual([]);
    expect((await plain("stubjunk.zip")).map((f) => f.code)).toEqual(["HIDDEN_DATA"]);
    expect((await plain("pejunk.zip")).map((f) => f.code)).toEqual(["HIDDEN_DATA"]);
    // A 7z or a plain program is no ZIP: only its first four bytes are read.
    expect(await plain("x.7z")).toEqual([]);
  });

  it("reads headers, never entry data, and in few calls however many entries", async () => {
    await sh(
      "mkdir -p many && python3 -c \"[open(f'many/{i}.txt', 'w').write(str(i)) for i in range(3000)]\" && " +
        "head -c 8000000 /dev/urandom > many/big.bin && " +
        "(cd many && zip -q -0 ../many.zip big.bin && zip -q ../many.zip *.txt)",
    );
    const bytes = new Uint8Array(readFileSync(tmp.file("many.zip")));
    const cd = (await readCentralDirectory(bytesRangeReader(bytes), bytes.length))!;
    const counting = countingReader(bytes);
    const outside = await findOutsideData(counting.read, bytes.length, cd);
    expect(outside.regions).toEqual([]);
    // The 8 MB stored entry is stepped over: its header and the small entries' stretch are read.
    expect(counting.bytes()).toBeLessThan(bytes.length - 7_000_000);
    expect(counting.calls()).toBeLessThanOrEqual(4);
  });
});
