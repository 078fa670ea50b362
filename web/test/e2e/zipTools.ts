// Real tools on ZIP files the page saved: `unzip -t` and python's zipfile, plus a python-made
// archive for the page to open.
import { execFileSync } from "node:child_process";

export interface ZipEntryInfo {
  name: string;
  utf8Flag: boolean;
  method: number;
  data: Buffer;
}

/** Passes only when `unzip -t` finds no error. */
export function unzipTest(path: string): string {
  return execFileSync("unzip", ["-t", path], { encoding: "utf8" });
}

/** Every entry as python's zipfile reads it, after its own CRC test of the whole archive. */
export function pythonEntries(path: string): ZipEntryInfo[] {
  const script = [
    "import base64, json, sys, zipfile",
    "z = zipfile.ZipFile(sys.argv[1])",
    "bad = z.testzip()",
    "assert bad is None, bad",
    "print(json.dumps([{'name': i.filename, 'utf8Flag': bool(i.flag_bits & 0x800), 'method': i.compress_type,",
    "  'data': base64.b64encode(z.read(i)).decode()} for i in z.infolist()]))",
  ].join("\n");
  const rows = JSON.parse(
    execFileSync("python3", ["-c", script, path], { encoding: "utf8", maxBuffer: 2 ** 28 }),
  ) as (Omit<ZipEntryInfo, "data"> & { data: string })[];
  return rows.map((row) => ({ ...row, data: Buffer.from(row.data, "base64") }));
}

/** Writes a ZIP with python's zipfile: [name, text] pairs, names stored as given. */
export function pythonZip(path: string, entries: [string, string][]): void {
  const script = [
    "import json, sys, zipfile",
    "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:",
    "    for name, text in json.loads(sys.argv[2]):",
    "        z.writestr(name, text)",
  ].join("\n");
  execFileSync("python3", ["-c", script, path, JSON.stringify(entries)]);
}
