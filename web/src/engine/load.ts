// Loads libarchive.wasm from the worker's own folder: compiled while it streams in,
// or from the whole download when the response's type does not allow streaming.
import createLibarchive from "libarchive-engine";
import { createEngine, type LoadedEngine } from "./service";

type Imports = WebAssembly.Imports;

async function fetchWasm(url: URL): Promise<Response> {
  const response = await fetch(url, { credentials: "same-origin" });
  if (!response.ok) throw new Error(`libarchive.wasm: HTTP ${response.status}`);
  return response;
}

export async function instantiateFrom(url: URL, imports: Imports): Promise<WebAssembly.WebAssemblyInstantiatedSource> {
  if (typeof WebAssembly.instantiateStreaming === "function") {
    try {
      return await WebAssembly.instantiateStreaming(fetchWasm(url), imports);
    } catch {
      // Refused (say, not served as application/wasm): compile from the bytes.
    }
  }
  const bytes = await (await fetchWasm(url)).arrayBuffer();
  return WebAssembly.instantiate(bytes, imports);
}

/** The engine from libarchive.wasm, or from a module another worker compiled already. */
export function loadEngine(url: URL, compiled?: WebAssembly.Module): Promise<LoadedEngine> {
  return createEngine(createLibarchive, compiled, (imports) => instantiateFrom(url, imports));
}
