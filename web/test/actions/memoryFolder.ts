// An in-memory stand-in for a File System Access folder, with the lookup and create rules the
// browser applies (kind mismatch, refused names). The browser tests run the same code on a real one.

type Node = MemoryFolder | MemoryFile;

function domError(name: string): DOMException {
  return new DOMException(name, name);
}

export class MemoryFile {
  readonly kind = "file";
  constructor(
    public content: Uint8Array = new Uint8Array(0),
    public failWrites = false,
  ) {}
  async getFile(): Promise<Blob> {
    return new Blob([this.content]);
  }
  async createWritable() {
    const parts: Blob[] = [];
    return {
      write: async (data: Blob) => {
        if (this.failWrites) throw domError("NoModificationAllowedError");
        parts.push(data);
      },
      close: async () => {
        this.content = new Uint8Array(await new Blob(parts).arrayBuffer());
      },
      abort: async () => undefined,
    };
  }
}

export class MemoryFolder {
  /** Folders made from now on write many small new files in one call, as the desktop window's do. */
  static offerBatches = false;
  readonly kind = "directory";
  /** Batch writes asked of this folder. */
  batchesWritten = 0;
  writeNewFiles?: (files: { name: string; data: Uint8Array }[]) => Promise<(Error | null)[]>;

  constructor() {
    if (MemoryFolder.offerBatches) this.writeNewFiles = (files) => this.writeBatch(files);
  }

  /** Each file as the window writes it: a free name only, whole or not at all. */
  private async writeBatch(files: { name: string; data: Uint8Array }[]): Promise<(Error | null)[]> {
    this.batchesWritten++;
    return files.map(({ name, data }) => {
      try {
        this.check(name);
        this.beforeCreate(name);
        const stored = this.stored(name);
        if (this.entries.has(stored)) return domError("NoModificationAllowedError");
        this.entries.set(stored, new MemoryFile(data.slice()));
        return null;
      } catch (error) {
        return error as Error;
      }
    });
  }
  readonly entries = new Map<string, Node>();
  /** Names the "browser" refuses to create. */
  refused = new Set<string>();
  /** Names that differ only in case reach one entry, as on Windows or macOS. */
  caseless = false;
  /** Lookups without create (name tests), counted. */
  lookups = 0;
  /** Lookups take a turn of the timers, as a call to the shell does; the most seen at once. */
  slowLookups = false;
  private lookupsNow = 0;
  mostLookupsAtOnce = 0;

  private async lookupTurn(): Promise<void> {
    this.lookups++;
    if (!this.slowLookups) return;
    this.mostLookupsAtOnce = Math.max(this.mostLookupsAtOnce, ++this.lookupsNow);
    await new Promise((resolve) => setTimeout(resolve, 1));
    this.lookupsNow--;
  }

  /** The name an entry is stored under: its own, or the one it meets on a caseless disk. */
  private stored(name: string): string {
    if (!this.caseless) return name;
    for (const key of this.entries.keys()) if (key.toLowerCase() === name.toLowerCase()) return key;
    return name;
  }

  private check(name: string): void {
    if (
      name === "" ||
      name === "." ||
      name === ".." ||
      name.includes("/") ||
      name.includes("\\") ||
      this.refused.has(name)
    ) {
      throw new TypeError(`Name is not allowed: ${name}`);
    }
  }

  /** Creates as the desktop window does: a name that exists at the create is refused. */
  exclusive = false;
  /** Runs right before a create, as another program might. */
  beforeCreate: (name: string) => void = () => undefined;

  async getFileHandle(name: string, options?: { create?: boolean }): Promise<MemoryFile> {
    this.check(name);
    if (options?.create) this.beforeCreate(name);
    else await this.lookupTurn();
    name = this.stored(name);
    const node = this.entries.get(name);
    if (this.exclusive && options?.create && node)
      throw domError(node instanceof MemoryFile ? "NoModificationAllowedError" : "TypeMismatchError");
    if (node instanceof MemoryFile) return node;
    if (node) throw domError("TypeMismatchError");
    if (!options?.create) throw domError("NotFoundError");
    const file = new MemoryFile();
    this.entries.set(name, file);
    return file;
  }

  async getDirectoryHandle(name: string, options?: { create?: boolean }): Promise<MemoryFolder> {
    this.check(name);
    if (!options?.create) await this.lookupTurn();
    name = this.stored(name);
    const node = this.entries.get(name);
    if (node instanceof MemoryFolder) return node;
    if (node) throw domError("TypeMismatchError");
    if (!options?.create) throw domError("NotFoundError");
    const folder = new MemoryFolder();
    folder.refused = this.refused;
    folder.caseless = this.caseless;
    this.entries.set(name, folder);
    return folder;
  }

  /** Removals of a file refused this many times first, as while an aborted writer still holds it. */
  heldAfterAbort = 0;
  private refusedRemovals = new Map<string, number>();

  async removeEntry(name: string): Promise<void> {
    const refused = this.refusedRemovals.get(name) ?? 0;
    if (this.entries.get(this.stored(name)) instanceof MemoryFile && refused < this.heldAfterAbort) {
      this.refusedRemovals.set(name, refused + 1);
      throw domError("NoModificationAllowedError");
    }
    if (!this.entries.delete(this.stored(name))) throw domError("NotFoundError");
  }

  /** Name tests asked of this folder and every folder below it. */
  allLookups(): number {
    let n = this.lookups;
    for (const node of this.entries.values()) if (node instanceof MemoryFolder) n += node.allLookups();
    return n;
  }

  /** Every file below this folder as path → text, and every folder as path ending in "/". */
  tree(prefix = ""): Record<string, string> {
    const out: Record<string, string> = {};
    for (const [name, node] of this.entries) {
      if (node instanceof MemoryFile) out[prefix + name] = new TextDecoder().decode(node.content);
      else Object.assign(out, { [prefix + name + "/"]: "" }, node.tree(prefix + name + "/"));
    }
    return out;
  }

  static of(tree: Record<string, string>): MemoryFolder {
    const root = new MemoryFolder();
    for (const [path, text] of Object.entries(tree)) {
      const parts = path.split("/");
      let folder = root;
      for (const part of parts.slice(0, -1)) {
        let next = folder.entries.get(part);
        if (!next) folder.entries.set(part, (next = new MemoryFolder()));
        folder = next as MemoryFolder;
      }
      const last = parts[parts.length - 1];
      if (last !== "") folder.entries.set(last, new MemoryFile(new TextEncoder().encode(text)));
    }
    return root;
  }
}

export function asHandle(folder: MemoryFolder): FileSystemDirectoryHandle {
  return folder as unknown as FileSystemDirectoryHandle;
}
