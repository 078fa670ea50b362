// A small ZIP made up in memory for a fresh engine worker to list and judge while the page waits
// for a pick: the engine's code and the judging code run at their baseline tier until they have
// run a while, and the first archive a person opens should not pay for that.

const localHeader = 30;
const centralHeader = 46;
const endRecord = 22;

/** The paths of a made-up project: folders of files of a few kinds, a few levels deep. */
export function warmUpPaths(count: number): string[] {
  const kinds = ["txt", "js", "png", "json", "md", "html", "css", "svg"];
  const paths: string[] = [];
  for (let i = 0; paths.length < count; i++) {
    const folder = `warm/dir${Math.floor(i / 100)}/sub${Math.floor(i / 10) % 10}`;
    if (i % 10 === 0) paths.push(`${folder}/`);
    if (paths.length < count) paths.push(`${folder}/file${i}.${kinds[i % kinds.length]}`);
  }
  return paths;
}

/** A stored ZIP of empty entries at these paths (a path ending in "/" is a folder). */
export function warmUpZip(paths: readonly string[]): Uint8Array {
  const encoder = new TextEncoder();
  const names = paths.map((path) => encoder.encode(path));
  const nameBytes = names.reduce((sum, name) => sum + name.length, 0);
  const locals = names.length * localHeader + nameBytes;
  const directory = names.length * centralHeader + nameBytes;
  const zip = new Uint8Array(locals + directory + endRecord);
  const view = new DataView(zip.buffer);
  let local = 0;
  let central = locals;
  names.forEach((name, i) => {
    view.setUint32(local, 0x04034b50, true);
    view.setUint16(local + 4, 10, true);
    view.setUint16(local + 26, name.length, true);
    zip.set(name, local + localHeader);
    view.setUint32(central, 0x02014b50, true);
    view.setUint16(central + 4, 10, true);
    view.setUint16(central + 6, 10, true);
    view.setUint16(central + 28, name.length, true);
    // Folders carry the MS-DOS directory attribute, as zip tools write them.
    if (paths[i]!.endsWith("/")) view.setUint32(central + 38, 0x10, true);
    view.setUint32(central + 42, local, true);
    zip.set(name, central + centralHeader);
    local += localHeader + name.length;
    central += centralHeader + name.length;
  });
  view.setUint32(central, 0x06054b50, true);
  view.setUint16(central + 8, names.length, true);
  view.setUint16(central + 10, names.length, true);
  view.setUint32(central + 12, directory, true);
  view.setUint32(central + 16, locals, true);
  return zip;
}
