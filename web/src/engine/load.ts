// Loads libarchive.wasm from the worker's own folder: compiled while it streams in,
// or from the whole download when the response's type does not allow streaming.
import createLibarchive from "libarchive-engine";
import type { LibarchiveModule } from "./service";

type Imports = WebAssembly.Imports;
type Receive = (instance: WebAssembly.Instance, module: WebAssembly.Module) => void;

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

export function loadEngine(url: URL): Promise<LibarchiveModule> {
  return new Promise<LibarchiveModule>((resolve, reject) => {
    const instantiateWasm = (imports: Imports, receive: Receive) => {
      instantiateFrom(url, imports).then(({ instance, module }) => receive(instance, module), reject);
      return {};
    };
    (createLibarchive({ instantiateWasm }) as Promise<LibarchiveModule>).then(resolve, reject);
  });
}
