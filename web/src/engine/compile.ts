// The engine's WebAssembly compiled once on the page, while it streams in: each engine worker
// then instantiates from that module instead of fetching and compiling its own copy, and code
// the engine has optimised already is shared by every archive opened after.
export async function compileEngine(url: string): Promise<WebAssembly.Module> {
  const fetched = () =>
    fetch(url, { credentials: "same-origin" }).then((response) => {
      if (!response.ok) throw new Error(`libarchive.wasm: HTTP ${response.status}`);
      return response;
    });
  if (typeof WebAssembly.compileStreaming === "function") {
    try {
      return await WebAssembly.compileStreaming(fetched());
    } catch {
      // Refused (say, not served as application/wasm): compile from the bytes.
    }
  }
  return WebAssembly.compile(await (await fetched()).arrayBuffer());
}
