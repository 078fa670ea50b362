// Creates window.__VESKAR__ in pages of the private origin. The page-call key lives only in
// this closure; every call carries it in a request header.
(() => {
  "use strict";
  if (location.protocol !== "veskar:" || location.host !== "localhost") return;
  if (Object.prototype.hasOwnProperty.call(window, "__VESKAR__")) return;
  // The page's styles keep to the tool in the window: marked before the first layout, which then
  // skips the web site's landing page (and the fonts it would load) instead of laying it out once.
  document.documentElement?.classList.add("app");
  // The shell fills these in as JSON text inside single-quoted literals: keep the quotes.
  // prettier-ignore
  const KEY = JSON.parse('__VESKAR_KEY__');
  // prettier-ignore
  const OS = JSON.parse('__VESKAR_OS__');
  const fetchFn = window.fetch.bind(window);
  const ResponseText = Response.prototype.text;
  const ResponseBuffer = Response.prototype.arrayBuffer;
  const ResponseJson = Response.prototype.json;

  // With `options.body` (bytes or a Blob) the call's body is those raw bytes and the arguments
  // travel as JSON in a header, so large data never becomes JSON text.
  async function invoke(command, args, options) {
    const headers = { "Content-Type": "application/json", "Veskar-Invoke-Key": KEY };
    const json = JSON.stringify(args === undefined ? {} : args);
    const raw = options && options.body !== undefined ? options.body : undefined;
    if (raw !== undefined) {
      headers["Content-Type"] = "application/octet-stream";
      headers["Veskar-Invoke-Args"] = json;
    }
    const response = await fetchFn("ipc://localhost/" + encodeURIComponent(command), {
      method: "POST",
      headers,
      body: raw !== undefined ? raw : json,
    });
    const type = response.headers.get("Content-Type") || "";
    if (!response.ok) {
      const text = await ResponseText.call(response);
      let message = text;
      try {
        message = JSON.parse(text);
      } catch (_) {}
      throw new Error(String(message));
    }
    if (type.startsWith("application/octet-stream")) {
      return new Uint8Array(await ResponseBuffer.call(response));
    }
    return ResponseJson.call(response);
  }

  const handlers = new Map();
  let nextId = 1;

  function dispatch(event, payloadJson) {
    let payload;
    try {
      payload = JSON.parse(payloadJson);
    } catch (_) {
      return;
    }
    for (const [id, entry] of Array.from(handlers)) {
      if (entry.event !== event) continue;
      try {
        entry.handler({ event, id, payload });
      } catch (error) {
        setTimeout(() => {
          throw error;
        });
      }
    }
  }

  async function listen(event, handler) {
    if (typeof handler !== "function") throw new TypeError("handler must be a function");
    const id = nextId++;
    handlers.set(id, { event: String(event), handler });
    try {
      await invoke("plugin:event|listen", { event: String(event), handler: id });
    } catch (error) {
      handlers.delete(id);
      throw error;
    }
    return async () => {
      if (!handlers.delete(id)) return;
      await invoke("plugin:event|unlisten", { event: String(event), eventId: id });
    };
  }

  async function once(event, handler) {
    const unlisten = await listen(event, (e) => {
      unlisten();
      handler(e);
    });
    return unlisten;
  }

  const api = {
    core: Object.freeze({ invoke }),
    os: Object.freeze({ name: OS }),
    event: Object.freeze({
      listen,
      once,
      emit: (event, payload) => invoke("plugin:event|emit", { event: String(event), payload }),
    }),
    window: Object.freeze({
      show: () => invoke("plugin:window|show", {}),
      hide: () => invoke("plugin:window|hide", {}),
      setFocus: () => invoke("plugin:window|set_focus", {}),
    }),
  };
  Object.defineProperty(window, "__VESKAR__", { value: api, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, "__VESKAR_EVENT__", {
    value: dispatch,
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
