// A folder on disk behind the File System Access interface the page writes through: exclusive
// create, chunked writes, no name that could leave the folder. Tests and benchmarks run the
// page's extraction code on it under Node.
import { closeSync, existsSync, mkdirSync, openSync, statSync, unlinkSync, writeSync } from "node:fs";
import { join } from "node:path";

function domError(name: string): DOMException {
  return new DOMException(name, name);
}

function checkName(name: string): void {
  if (name === "" || name === "." || name === ".." || /[/\\\0]/.test(name))
    throw new TypeError(`Name is not allowed: ${name}`);
}

class DiskFile {
  readonly kind = "file";
  constructor(readonly path: string) {}
  async getFile(): Promise<{ size: number }> {
    return { size: statSync(this.path).size };
  }
  async createWritable() {
    let fd: number | null = openSync(this.path, "r+");
    let position = 0;
    return {
      write: async (data: Uint8Array) => {
        position += writeSync(fd!, data, 0, data.length, position);
      },
      close: async () => {
        if (fd !== null) closeSync(fd);
        fd = null;
      },
      abort: async () => {
        if (fd !== null) closeSync(fd);
        fd = null;
      },
    };
  }
}

export class DiskFolder {
  readonly kind = "directory";
  constructor(readonly path: string) {}

  async getDirectoryHandle(name: string, options?: { create?: boolean }): Promise<DiskFolder> {
    checkName(name);
    const path = join(this.path, name);
    if (existsSync(path)) {
      if (!statSync(path).isDirectory()) throw domError("TypeMismatchError");
    } else {
      if (!options?.create) throw domError("NotFoundError");
      mkdirSync(path);
    }
    return new DiskFolder(path);
  }

  async getFileHandle(name: string, options?: { create?: boolean }): Promise<DiskFile> {
    checkName(name);
    const path = join(this.path, name);
    if (existsSync(path)) {
      if (!statSync(path).isFile()) throw domError("TypeMismatchError");
    } else {
      if (!options?.create) throw domError("NotFoundError");
      closeSync(openSync(path, "wx"));
    }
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
