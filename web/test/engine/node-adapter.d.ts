// comlink's Node adapter, imported by its file name (Node needs the extension).
declare module "comlink/dist/esm/node-adapter.mjs" {
  export { default } from "comlink/dist/esm/node-adapter";
}
