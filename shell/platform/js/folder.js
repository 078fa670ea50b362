// The folder picker of the File System Access interface, as far as the page uses it:
// showDirectoryPicker, folder and file handles, and writable streams. The shell opens the chosen
// folder and hands its descriptor to the web process, whose extension works through it in place
// (one call costs what the file system costs); without the extension every operation is a call
// to the shell. Either way the page holds only an opaque id of that folder and the names below it.
(() => {
  "use strict";
  const api = window.__VESKAR__;
  // Offered by the web process's extension to pages of the private origin only; kept here alone.
  const native = typeof window.__VESKAR_FOLDER__ === "function" ? window.__VESKAR_FOLDER__ : null;
  delete window.__VESKAR_FOLDER__;
  if (!api || typeof window.showDirectoryPicker === "function") return;
  const invoke = api.core.invoke;

  // The shell answers a failure as "<DOMException name>: <message>".
  function rethrow(error) {
    const match = /^([A-Za-z]*Error): ([\s\S]*)$/.exec(String((error && error.message) || ""));
    if (!match) throw error;
    if (match[1] === "TypeError") throw new TypeError(match[2]);
    throw new DOMException(match[2], match[1]);
  }
  // Folders whose descriptor the extension holds, and the streams it opened in them.
  const localRoots = new Set();
  const localStreams = new Set();
  const isLocal = (args) => (args.stream !== undefined ? localStreams.has(args.stream) : localRoots.has(args.root));
  // Bytes reach the extension through a buffer of this script's own: an ArrayBuffer that native
  // code has read can no longer be transferred, and the page hands its buffers back to the worker.
  let scratch = new Uint8Array(64 << 10);
  // `owned`: the bytes are this script's own, and may be read in place.
  const callNative = (op, args, body, owned) =>
    new Promise((resolve) => {
      let bytes = body;
      if (body !== undefined && !owned) {
        if (body.byteLength > scratch.length) scratch = new Uint8Array(Math.max(body.byteLength, scratch.length * 2));
        scratch.set(body);
        bytes = scratch.subarray(0, body.byteLength);
      }
      const out = bytes === undefined ? native(op, JSON.stringify(args)) : native(op, JSON.stringify(args), bytes);
      resolve(typeof out === "string" ? JSON.parse(out) : out);
    }).catch(rethrow);
  const call = (op, args, body, owned = false) =>
    native && isLocal(args)
      ? callNative(op, args, body, owned)
      : invoke("webview:folder|" + op, args, body === undefined ? undefined : { body }).catch(rethrow);

  const faultOf = ({ name, message }) =>
    name === "TypeError" ? new TypeError(message) : new DOMException(message, name);

  function checkName(name) {
    const text = String(name);
    if (text === "" || text === "." || text === ".." || text.includes("/") || text.includes("\0")) {
      throw new TypeError("Name is not allowed.");
    }
    return text;
  }
  // A listed name whose bytes are not UTF-8 is shown lossy and addressed by its bytes.
  const shownName = (entry) => (typeof entry === "string" ? entry : entry.name);
  const wireName = (entry) => (typeof entry === "string" ? entry : { raw: entry.raw });

  const inner = new WeakMap(); // handle -> { root, path, name, created }
  const place = (handle) => {
    const record = inner.get(handle);
    if (!record) throw new TypeError("Illegal invocation");
    return record;
  };

  class FolderEntryHandle {
    get name() {
      return place(this).name;
    }
    async isSameEntry(other) {
      const a = place(this);
      const b = inner.get(other);
      return !!b && this.kind === other.kind && a.root === b.root && JSON.stringify(a.path) === JSON.stringify(b.path);
    }
    async queryPermission() {
      return "granted";
    }
    async requestPermission() {
      return "granted";
    }
  }

  function makeHandle(Kind, root, path, entry, created = false) {
    const handle = Object.create(Kind.prototype);
    inner.set(handle, { root, path, name: shownName(entry), created });
    return handle;
  }

  class FolderHandle extends FolderEntryHandle {
    get kind() {
      return "directory";
    }
    // Not of the standard interface: its files' streams can copy from an archive the shell
    // handed over (`copyFromArchive`).
    get copiesFromArchives() {
      return native !== null && localRoots.has(place(this).root);
    }
    async getDirectoryHandle(name, options) {
      const { root, path } = place(this);
      const entry = checkName(name);
      await call("dir", { root, path, name: entry, create: !!(options && options.create) });
      return makeHandle(FolderHandle, root, path.concat([entry]), entry);
    }
    async getFileHandle(name, options) {
      const { root, path } = place(this);
      const entry = checkName(name);
      const create = !!(options && options.create);
      const found = await call("file", { root, path, name: entry, create });
      return makeHandle(FileHandle, root, path.concat([entry]), entry, create && found && found.exists === false);
    }
    // Not of the standard interface: many small new files in one call, each named only when
    // whole and never over anything. Answers, in order, null or the DOMException of each file.
    async writeNewFiles(files) {
      const { root, path } = place(this);
      const names = [];
      const sizes = [];
      let total = 0;
      for (const file of files) {
        names.push(checkName(file.name));
        const bytes = bytesOf(file.data);
        if (bytes instanceof Blob) throw new TypeError("The data to write is not a buffer or a string.");
        sizes.push(bytes.byteLength);
        total += bytes.byteLength;
      }
      const body = new Uint8Array(total);
      let at = 0;
      for (const file of files) {
        const bytes = bytesOf(file.data);
        body.set(bytes, at);
        at += bytes.byteLength;
      }
      const answers = await call("files", { root, path, names, sizes }, body);
      return answers.map((answer) => (answer === null ? null : faultOf(answer)));
    }
    async removeEntry(name, options) {
      const { root, path } = place(this);
      await call("remove", { root, path, name: checkName(name), recursive: !!(options && options.recursive) });
    }
    async resolve(possibleDescendant) {
      const a = place(this);
      const b = inner.get(possibleDescendant);
      if (!b || a.root !== b.root || b.path.length < a.path.length) return null;
      const prefix = JSON.stringify(b.path.slice(0, a.path.length));
      if (prefix !== JSON.stringify(a.path)) return null;
      return b.path.slice(a.path.length).map(shownName);
    }
    async *entries() {
      const { root, path } = place(this);
      const listed = await call("list", { root, path });
      for (const item of listed) {
        const entry = item.raw ? { name: item.name, raw: item.raw } : item.name;
        const Kind = item.kind === "directory" ? FolderHandle : FileHandle;
        yield [item.name, makeHandle(Kind, root, path.concat([wireName(entry)]), entry)];
      }
    }
    async *keys() {
      for await (const [name] of this.entries()) yield name;
    }
    async *values() {
      for await (const [, handle] of this.entries()) yield handle;
    }
    [Symbol.asyncIterator]() {
      return this.entries();
    }
  }

  const READ_SLICE = 8 << 20;
  function whereOf(file) {
    const { root, path } = place(file);
    return { root, path: path.slice(0, -1), name: path[path.length - 1] };
  }

  class FileHandle extends FolderEntryHandle {
    get kind() {
      return "file";
    }
    async getFile() {
      const where = whereOf(this);
      const record = place(this);
      let facts;
      try {
        // A created file takes its name when its first stream closes; until then it is empty.
        if (record.created) return new File([], this.name);
        facts = await call("stat", where);
      } catch (error) {
        if (!(record.created && error instanceof DOMException && error.name === "NotFoundError")) throw error;
        return new File([], this.name);
      }
      const parts = [];
      for (let offset = 0; offset < facts.size; offset += READ_SLICE) {
        const bytes = await call("read", Object.assign({ offset, length: READ_SLICE }, where));
        if (bytes.length === 0) break;
        parts.push(bytes);
      }
      return new File(parts, this.name, { lastModified: facts.modified });
    }
    async createWritable(options) {
      const where = whereOf(this);
      const opened = await call("open", Object.assign({ keep: !!(options && options.keepExistingData) }, where));
      const direct = native !== null && localRoots.has(where.root);
      if (direct) localStreams.add(opened.stream);
      place(this).created = false;
      return makeWritable(opened.stream, opened.size, direct);
    }
  }

  // Writes are gathered up to FLUSH bytes and sent as raw bytes; one send may be under way
  // while the next chunk is gathered. A failed send fails the next write or the close.
  const FLUSH = 4 << 20;
  const FIRST_BUFFER = 64 << 10;
  const DIRECT_FIRST_BUFFER = 4 << 10;
  const MAX_SEND = 8 << 20;
  const encoder = new TextEncoder();

  function bytesOf(data) {
    if (typeof data === "string") return encoder.encode(data);
    if (data instanceof ArrayBuffer) return new Uint8Array(data);
    if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    if (data instanceof Blob) return data;
    throw new TypeError("The data to write is not a Blob, a buffer or a string.");
  }

  // Through the extension a write costs a system call, not a round trip: bytes go straight on.
  function makeSink(stream, startSize, direct) {
    let position = 0;
    let size = startSize;
    let buffer = null;
    let bufferStart = 0;
    let filled = 0;
    let sending = Promise.resolve();

    const send = async (body, at, owned = false) => {
      await sending;
      sending = call("write", { stream, position: at }, body, owned);
      sending.catch(() => {}); // reported by the next write or the close
    };
    const flush = async () => {
      if (filled === 0) return;
      const body = buffer.subarray(0, filled);
      // Through the extension the bytes are written before the call returns, straight from the
      // buffer, which then gathers the next ones; a call to the shell may still read it later.
      if (!direct) buffer = null;
      const at = bufferStart;
      filled = 0;
      await send(body, at, direct);
    };
    const settle = async () => {
      await flush();
      await sending;
    };
    // `length` bytes of the archive at `address` from `offset`, written by the extension without
    // passing through the page; answers `crc` (a CRC-32) carried on over them.
    const copy = async (address, offset, length, crc) => {
      await settle();
      const answer = await call("copy", { stream, position, archive: String(address), offset, length, crc });
      position += length;
      size = Math.max(size, position);
      return answer.crc;
    };
    const put = async (data) => {
      const bytes = bytesOf(data);
      const length = bytes instanceof Blob ? bytes.size : bytes.byteLength;
      if (filled > 0 && bufferStart + filled !== position) await flush();
      if (bytes instanceof Blob || length >= FLUSH) {
        await flush();
        for (let offset = 0; offset < length; offset += MAX_SEND) {
          const end = Math.min(length, offset + MAX_SEND);
          // A Blob is sent as its bytes: the web view hands a Blob body to the scheme handler
          // in a form it cannot read.
          const part =
            bytes instanceof Blob
              ? new Uint8Array(await bytes.slice(offset, end).arrayBuffer())
              : bytes.subarray(offset, end);
          await send(part, position + offset);
        }
      } else {
        if (filled + length > FLUSH) await flush();
        if (!buffer || filled === 0) {
          // Sized to what comes: most files are small, and thousands may be written in a row.
          if (!buffer || buffer.length < length)
            buffer = new Uint8Array(Math.max(length, direct ? DIRECT_FIRST_BUFFER : FIRST_BUFFER));
          bufferStart = position;
        } else if (filled + length > buffer.length) {
          const bigger = new Uint8Array(Math.min(FLUSH, Math.max(buffer.length * 2, filled + length)));
          bigger.set(buffer.subarray(0, filled));
          buffer = bigger;
        }
        buffer.set(bytes, filled);
        filled += length;
      }
      position += length;
      size = Math.max(size, position);
    };
    const position_of = (value) => {
      if (typeof value !== "number" || !(value >= 0)) throw new TypeError("Invalid position.");
      return value;
    };

    return {
      copy,
      async write(chunk) {
        await sending; // a failed send ends the stream here
        if (
          chunk &&
          typeof chunk === "object" &&
          typeof chunk.type === "string" &&
          !(chunk instanceof Blob) &&
          !ArrayBuffer.isView(chunk) &&
          !(chunk instanceof ArrayBuffer)
        ) {
          if (chunk.type === "seek") {
            position = position_of(chunk.position);
            return;
          }
          if (chunk.type === "truncate") {
            await settle();
            const to = position_of(chunk.size);
            await call("truncate", { stream, size: to });
            size = to;
            position = Math.min(position, to);
            return;
          }
          if (chunk.type === "write") {
            if (chunk.position !== undefined && chunk.position !== null) position = position_of(chunk.position);
            if (chunk.data === undefined || chunk.data === null)
              throw new DOMException("No data to write.", "SyntaxError");
            return put(chunk.data);
          }
          throw new TypeError("Unknown write type.");
        }
        return put(chunk);
      },
      async close() {
        try {
          if (direct && filled > 0 && bufferStart + filled === position) {
            // What is gathered goes with the close: a small file is one call.
            await sending;
            const body = buffer.subarray(0, filled);
            filled = 0;
            buffer = null;
            await call("close", { stream, position: bufferStart }, body, true);
            return;
          }
          await settle();
          await call("close", { stream });
        } finally {
          localStreams.delete(stream);
        }
      },
      async abort() {
        buffer = null;
        filled = 0;
        await sending.catch(() => {});
        try {
          await call("abort", { stream });
        } finally {
          localStreams.delete(stream);
        }
      },
    };
  }

  class FolderWritableStream extends WritableStream {
    write(data) {
      const writer = this.getWriter();
      try {
        return writer.write(data);
      } finally {
        writer.releaseLock();
      }
    }
    seek(position) {
      return this.write({ type: "seek", position });
    }
    truncate(size) {
      return this.write({ type: "truncate", size });
    }
    copyFromArchive(address, offset, length, crc) {
      const copy = copiers.get(this);
      if (!copy) return Promise.reject(new DOMException("This file cannot copy from an archive.", "NotSupportedError"));
      return copy(address, offset, length, crc);
    }
  }
  const copiers = new WeakMap();

  function makeWritable(stream, size, direct) {
    const sink = makeSink(stream, size, direct);
    const writable = new FolderWritableStream(sink);
    if (direct) copiers.set(writable, sink.copy);
    return writable;
  }

  async function showDirectoryPicker(options) {
    const mode = options && options.mode === "readwrite" ? "readwrite" : "read";
    const picked = await call("pick", { mode, local: native !== null });
    if (picked.local) localRoots.add(picked.root);
    const entry = picked.name;
    return makeHandle(FolderHandle, picked.root, [], typeof entry === "string" ? entry : entry.name);
  }

  Object.defineProperty(window, "showDirectoryPicker", {
    value: showDirectoryPicker,
    enumerable: true,
    configurable: false,
    writable: false,
  });
})();
