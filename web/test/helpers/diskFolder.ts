// A folder on disk behind the File System Access interface the page writes through: exclusive
// create, chunked writes, no name that could leave the folder, no link followed. Tests and
// benchmarks run the page's extraction code on it under Node. The calls answer with promises as
// the browser's do; the work itself is done with the few system calls a native extractor makes
// (a file made exclusively stays open for its writer), so figures measure the page's code.
import { closeSync, fstatSync, lstatSync, mkdirSync, openSync, readSync, unlinkSync, writeSync } from "node:fs";
import { join } from "node:path";

function domError(name: string): DOMException {
  return new DOMException(name, name);
}

function checkName(name: string): void {
  if (name === "" || name === "." || name === ".." || /[/\\\0]/.test(name))
    throw new TypeError(`Name is not allowed: ${name}`);
}

const probe = new Uint8Array(1);
// One system call writes at most this much, as native extractors do: on a busy disk one long
// write stalls for far longer than several short ones.
const writePiece = 1 << 20;
const code = (error: unknown) => (error as NodeJS.ErrnoException).code;

/** What the path holds, without following a link: "none" when nothing. */
function kindAt(path: string): "file" | "directory" | "other" | "none" {
  const facts = lstatSync(path, { throwIfNoEntry: false });
  if (!facts) return "none";
  return facts.isFile() ? "file" : facts.isDirectory() ? "directory" : "other";
}

class DiskFile {
  readonly kind = "file";
  constructor(
    readonly path: string,
    /** The descriptor of the exclusive create, until a writer takes it. */
    private created: number | null = null,
  ) {}
  async getFile(): Promise<{ size: number }> {
    if (this.created === null) return { size: lstatSync(this.path).size };
    // Just made: one byte read tells empty from not, the size is asked only when not.
    const empty = readSync(this.created, probe, 0, 1, 0) === 0;
    return { size: empty ? 0 : fstatSync(this.created).size };
  }
  async createWritable() {
    let fd: number | null = this.created ?? openSync(this.path, "r+");
    this.created = null;
    let position = 0;
    const end = async () => {
      if (fd !== null) closeSync(fd);
      fd = null;
    };
    return {
      write: async (data: Uint8Array) => {
        if (fd === null) throw domError("InvalidStateError");
        for (let at = 0; at < data.length;) {
          const n = writeSync(fd, data, at, Math.min(data.length - at, writePiece), position);
          at += n;
          position += n;
        }
      },
      close: end,
      abort: end,
    };
  }
}

export class DiskFolder {
  readonly kind = "directory";
  constructor(readonly path: string) {}

  async getDirectoryHandle(name: string, options?: { create?: boolean }): Promise<DiskFolder> {
    checkName(name);
    const path = join(this.path, name);
    if (options?.create) {
      try {
        mkdirSync(path);
        return new DiskFolder(path);
      } catch (error) {
        if (code(error) !== "EEXIST") throw error;
      }
    }
    const kind = kindAt(path);
    if (kind === "none") throw domError("NotFoundError");
    if (kind !== "directory") throw domError("TypeMismatchError");
    return new DiskFolder(path);
  }

  async getFileHandle(name: string, options?: { create?: boolean }): Promise<DiskFile> {
    checkName(name);
    const path = join(this.path, name);
    if (options?.create) {
      try {
        // Exclusive: a name that is taken is never opened for writing here.
        return new DiskFile(path, openSync(path, "wx+"));
      } catch (error) {
        if (code(error) !== "EEXIST") throw error;
      }
    }
    const kind = kindAt(path);
    if (kind === "none") throw domError("NotFoundError");
    if (kind !== "file") throw domError("TypeMismatchError");
    return new DiskFile(path);
  }

  async removeEntry(name: string): Promise<void> {
    checkName(name);
    unlinkSync(join(this.path, name));
  }
}

export function diskFolder(path: string): FileSystemDirectoryHandle {
  mkdirSync(path, { recursive: true });
  return new DiskFolder(path) as unknown as FileSystemDirectoryHandle;
}
