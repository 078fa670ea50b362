// The emscripten loader of libarchive.wasm, bundled into the worker by the web build.
declare module "libarchive-engine" {
  const createLibarchive: (options?: Record<string, unknown>) => Promise<unknown>;
  export default createLibarchive;
}
