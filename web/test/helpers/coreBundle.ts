// The repair modules bundled as one script that defines the global `core`, for running them
// inside Chromium (tests and benchmarks).
import { build } from "esbuild";
import { fileURLToPath } from "node:url";

const entry = `
  export { guessNameEncoding, decodeName, decodeNames } from "./src/core/nameEncoding";
  export { fileRangeReader } from "./src/core/repairHandoff";
  export { prepareForOpen } from "./src/engine/archiveReads";
  export { readCentralDirectory, findOverlaps } from "./src/core/centralDirectory";
`;

export async function bundleRepairCore(): Promise<string> {
  const result = await build({
    stdin: { contents: entry, resolveDir: fileURLToPath(new URL("../..", import.meta.url)), loader: "ts" },
    bundle: true,
    format: "iife",
    globalName: "core",
    write: false,
    target: "es2022",
  });
  return result.outputFiles[0]!.text;
}
