// alert becomes a native message box without blocking the page; confirm is sent as a command.
(() => {
  "use strict";
  const api = window.__VESKAR__;
  if (!api) return;
  const invoke = api.core.invoke;
  const send = async (command, args, options) => invoke(command, args || {}, options);
  window.alert = function (message) {
    send("plugin:dialog|message", { message: message.toString() }).catch(() => {});
  };
  window.confirm = async function (message) {
    return send("plugin:dialog|confirm", { message: message.toString() });
  };
})();
