// Links with target "_blank" to a web, mail or telephone address open with the system's handler.
(() => {
  "use strict";
  const api = window.__VESKAR__;
  if (!api) return;
  const invoke = api.core.invoke;
  function onClick(event) {
    let node = event.target;
    while (node && !(node instanceof Element && node.matches("a"))) node = node.parentElement || null;
    if (!node) return;
    const href = node.href;
    if (!href || node.target !== "_blank") return;
    if (!/^(https?:\/\/|mailto:|tel:)/.test(href)) return;
    invoke("plugin:shell|open", { path: href }).catch(() => {});
    event.preventDefault();
  }
  function install() {
    const body = document.getElementsByTagName("body")[0];
    if (body) body.addEventListener("click", onClick);
  }
  if (document.readyState === "complete" || document.readyState === "interactive") install();
  else window.addEventListener("DOMContentLoaded", install, true);
})();
