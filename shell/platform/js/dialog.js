// Adds the dialog module to the page-API global.
(() => {
  "use strict";
  const api = window.__VESKAR__;
  if (!api || api.dialog) return;
  const invoke = api.core.invoke;
  Object.defineProperty(api, "dialog", {
    enumerable: true,
    value: Object.freeze({
      message: (message, options) =>
        invoke("plugin:dialog|message", Object.assign({}, options || {}, { message: String(message) })),
      open: (options) => invoke("plugin:dialog|open", { options: options || {} }),
      save: (options) => invoke("plugin:dialog|save", { options: options || {} }),
    }),
  });
})();
