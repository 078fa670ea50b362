// Adds the open-with-system-handler module to the page-API global.
(() => {
  "use strict";
  const api = window.__VESKAR__;
  if (!api || api.shell) return;
  const invoke = api.core.invoke;
  Object.defineProperty(api, "shell", {
    enumerable: true,
    value: Object.freeze({ open: (path) => invoke("plugin:shell|open", { path: String(path) }) }),
  });
})();
