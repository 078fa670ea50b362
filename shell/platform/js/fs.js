// Adds the file-system module (whole-file read) to the page-API global.
(() => {
  "use strict";
  const api = window.__VESKAR__;
  // Offered by the web process's extension to pages of the private origin only; kept here alone.
  const native = typeof window.__VESKAR_ARCHIVE__ === "function" ? window.__VESKAR_ARCHIVE__ : null;
  delete window.__VESKAR_ARCHIVE__;
  if (!api || api.fs) return;
  const invoke = api.core.invoke;
  // A file the shell emitted, read whole by this web process from a descriptor the shell hands it
  // for this read: no byte crosses the loader. Null when it was not handed over.
  async function readInPlace(path) {
    const answer = await invoke("plugin:fs|read_file", { path, options: { inPlace: true } });
    if (answer instanceof Uint8Array) return answer;
    if (!answer || typeof answer.url !== "string" || typeof answer.size !== "number") return null;
    try {
      const out = new Uint8Array(answer.size);
      for (let at = 0; at < answer.size;) {
        const part = readHanded(answer.url, at, answer.size - at);
        if (part === null) return null;
        if (part.length === 0) throw new Error("the file is shorter than when it was opened");
        out.set(part, at);
        at += part.length;
      }
      return out;
    } finally {
      native("forget", answer.url);
    }
  }
  async function readFile(path, options) {
    let text;
    if (path instanceof URL) {
      if (path.protocol !== "file:") throw new TypeError("Must be a file URL.");
      text = decodeURIComponent(path.pathname);
    } else {
      text = String(path);
    }
    if (native && options === undefined) {
      const bytes = await readInPlace(text);
      if (bytes) return bytes;
    }
    const args = { path: text };
    if (options !== undefined) args.options = options;
    const answer = await invoke("plugin:fs|read_file", args);
    if (answer instanceof Uint8Array) return answer;
    if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
    return Uint8Array.from(answer);
  }
  // The file's private address for ranged reads (the engine reads it a slice at a time) and
  // its size; only for files the shell emitted, like readFile.
  async function rangedFile(path) {
    const answer = await invoke("plugin:fs|read_file", { path: String(path), options: { ranged: true } });
    if (!answer || typeof answer.url !== "string" || typeof answer.size !== "number") {
      throw new Error("no ranged address for " + String(path));
    }
    return { url: answer.url, size: answer.size };
  }
  // Ends what rangedFile gave: once the page has closed the archive, its address answers 404
  // and the file can no longer be read.
  async function closeRanged(url) {
    if (native) native("forget", String(url));
    await invoke("plugin:fs|read_file", { path: String(url), options: { withdraw: true } });
  }
  // The bytes at `offset` of a file rangedFile gave, read in place by this web process (at most
  // `length`, fewer only at its end); null when the shell did not hand the file over. Throws when
  // the file changed since it was opened.
  function readRanged(url, offset, length) {
    // A copy of its own: a buffer native code has filled cannot be transferred to a worker.
    const bytes = readHanded(url, offset, length);
    return bytes && bytes.slice();
  }
  // The extension's read of a file the shell handed it (its own buffer); null when it holds no
  // file under that name.
  function readHanded(url, offset, length) {
    if (!native) return null;
    try {
      return native("read", String(url), offset, length);
    } catch (error) {
      if (String((error && error.message) || error).includes("no such archive")) return null;
      throw error;
    }
  }
  Object.defineProperty(api, "fs", {
    enumerable: true,
    value: Object.freeze({ readFile, rangedFile, closeRanged, readRanged }),
  });
})();
