// The page's sources the string check reads: its code (less the string tables themselves) and its HTML.
import { readFileSync, readdirSync } from "node:fs";
import { join, relative } from "node:path";

const tableFile = /^src\/i18n\/(en|ko|ja|zh-CN|de|fr|es|pt-BR|it|ru|tr|id)\.ts$/;

function filesUnder(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((d) =>
    d.isDirectory() ? filesUnder(join(dir, d.name)) : [join(dir, d.name)],
  );
}

/** [{ file, text }] of every .ts file under src/ but the tables, and of public/index.html. */
export function pageSources(webRoot) {
  const code = filesUnder(join(webRoot, "src"))
    .map((file) => relative(webRoot, file).split("\\").join("/"))
    .filter((file) => file.endsWith(".ts") && !tableFile.test(file));
  return [...code, "public/index.html"].map((file) => ({ file, text: readFileSync(join(webRoot, file), "utf8") }));
}
