// Adds the file-system module (whole-file read) to the page-API global.
(() => {
  "use strict";
  const api = window.__VESKAR__;
  if (!api || api.fs) return;
  const invoke = api.core.invoke;
  async function readFile(path, options) {
    let text;
    if (path instanceof URL) {
      if (path.protocol !== "file:") throw new TypeError("Must be a file URL.");
      text = decodeURIComponent(path.pathname);
    } else {
      text = String(path);
    }
    const args = { path: text };
    if (options !== undefined) args.options = options;
    const answer = await invoke("plugin:fs|read_file", args);
    if (answer instanceof Uint8Array) return answer;
    if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
    return Uint8Array.from(answer);
  }
  Object.defineProperty(api, "fs", { enumerable: true, value: Object.freeze({ readFile }) });
})();
