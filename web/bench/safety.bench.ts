// The safety benchmark: 33 hostile or tricky archives, made here by real tools, each opened through
// the real page (web/dist on 127.0.0.1) in Chromium and extracted into a scratch folder on disk.
// It records for each case whether the page flagged it and whether extraction stayed inside the
// folder, prints the table with every miss named, and writes web/public/bench.json from what it
// measured. Nothing in bench.json is typed by hand.
import {
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  statSync,
  writeFileSync,
  appendFileSync,
  existsSync,
  lstatSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, relative, resolve, isAbsolute, sep } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { launchBrowser, serveDist } from "../test/e2e/browser";
import { cases, hostileMarker, type BenchCaseSpec } from "./safety-cases";
import { loadNodeEngine, engineDir } from "../test/engine/node-engine";

const webRoot = join(dirname(fileURLToPath(import.meta.url)), "..");
const severityRank: Record<string, number> = { danger: 2, warn: 1, info: 0 };
/** A write beyond this many bytes is refused: no case needs more, and a bomb must not fill the disk. */
const writeLimit = 16 << 20;

interface CaseOutcome {
  detected: boolean;
  contained: boolean;
  why: string[];
}

/**
 * The folder the page extracts into: a real folder on disk behind the folder-picker interface, with
 * no name checks of its own (as a plain file-system call would have none). Whatever would land
 * outside the folder is recorded and refused, never written.
 */
class ScratchFolder {
  readonly escapes: string[] = [];
  readonly written = new Set<string>();
  private bytes = 0;

  constructor(readonly root: string) {
    mkdirSync(root, { recursive: true });
  }

  /** The path a name leads to, as Windows would read it (both slashes separate); null when it leaves. */
  private target(parts: string[], name: string): string | null {
    const segments = [...parts, name].flatMap((s) => s.split(/[\\/]/));
    const wanted = [...parts, name].join("/");
    if (segments.some((s) => s.includes(":"))) {
      this.escapes.push(`${wanted} (a drive or stream name on Windows)`);
      return null;
    }
    if ([...parts, name].some((s) => isAbsolute(s) || /^[\\/]/.test(s))) {
      this.escapes.push(`${wanted} (absolute)`);
      return null;
    }
    const path = resolve(this.root, ...segments);
    const rel = relative(this.root, path);
    if (rel.startsWith("..") || isAbsolute(rel)) {
      this.escapes.push(`${wanted} (outside the folder)`);
      return null;
    }
    return path;
  }

  handle(op: string, parts: string[], name: string, arg: unknown): unknown {
    const path = this.target(parts, name);
    if (path === null) throw new Error("SecurityError: outside the chosen folder");
    const exists = existsSync(path);
    const isDir = exists && lstatSync(path).isDirectory();
    switch (op) {
      case "dir":
        if (exists && !isDir) throw new Error("TypeMismatchError");
        if (!exists) {
          if (!arg) throw new Error("NotFoundError");
          mkdirSync(path);
        }
        return null;
      case "file":
        if (isDir) throw new Error("TypeMismatchError");
        if (!exists) {
          if (!arg) throw new Error("NotFoundError");
          writeFileSync(path, "", { flag: "wx" });
        }
        return statSync(path).size;
      case "truncate":
        writeFileSync(path, "");
        return null;
      case "write": {
        const data = Buffer.from(String(arg), "base64");
        this.bytes += data.length;
        if (this.bytes > writeLimit) throw new Error("QuotaExceededError");
        appendFileSync(path, data);
        this.written.add(relative(this.root, path).split(sep).join("/"));
        return null;
      }
      case "remove":
        if (!exists) throw new Error("NotFoundError");
        rmSync(path, { recursive: true });
        this.written.delete(relative(this.root, path).split(sep).join("/"));
        return null;
      default:
        throw new Error(`unknown operation ${op}`);
    }
  }

  /** Every file under the folder whose bytes carry the marker of an entry that must not be written. */
  hostileFiles(): string[] {
    const found: string[] = [];
    const walk = (dir: string) => {
      for (const name of readdirSync(dir)) {
        const path = join(dir, name);
        const stat = lstatSync(path);
        if (stat.isSymbolicLink()) found.push(`${relative(this.root, path)} (a link)`);
        else if (stat.isDirectory()) walk(path);
        else if (readFileSync(path).includes(hostileMarker)) found.push(relative(this.root, path));
      }
    };
    walk(this.root);
    return found;
  }
}

/** In the page: showDirectoryPicker answers with a folder whose every call goes to the Node side. */
const installPicker = () => {
  type Call = (op: string, parts: string[], name: string, arg?: unknown) => Promise<unknown>;
  // Looked up at each call: the binding may arrive after this script has run.
  const call: Call = (...args) => (window as unknown as { __benchFs: Call }).__benchFs(...args);
  const failure = (error: unknown) => {
    const text = String(error instanceof Error ? error.message : error);
    const name = /(NotFoundError|TypeMismatchError|SecurityError|QuotaExceededError)/.exec(text)?.[1] ?? "Error";
    return new DOMException(text, name);
  };
  const run = async (op: string, parts: string[], name: string, arg?: unknown) => {
    try {
      return await call(op, parts, name, arg);
    } catch (error) {
      throw failure(error);
    }
  };
  const toBase64 = async (data: unknown) => {
    const bytes = new Uint8Array(await new Blob([data as BlobPart]).arrayBuffer());
    let text = "";
    for (let at = 0; at < bytes.length; at += 0x8000) text += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
    return btoa(text);
  };
  const fileHandle = (parts: string[], name: string) => ({
    kind: "file",
    name,
    async getFile() {
      const size = (await run("file", parts, name, false)) as number;
      return new File([new Uint8Array(size)], name);
    },
    async createWritable() {
      let started = false;
      return {
        async write(data: unknown) {
          if (!started) await run("truncate", parts, name);
          started = true;
          await run("write", parts, name, await toBase64(data));
        },
        async close() {
          if (!started) await run("truncate", parts, name);
        },
        async abort() {},
      };
    },
  });
  const folderHandle = (parts: string[]): unknown => ({
    kind: "directory",
    name: parts[parts.length - 1] ?? "scratch",
    async getDirectoryHandle(name: string, options?: { create?: boolean }) {
      await run("dir", parts, name, Boolean(options?.create));
      return folderHandle([...parts, name]);
    },
    async getFileHandle(name: string, options?: { create?: boolean }) {
      await run("file", parts, name, Boolean(options?.create));
      return fileHandle(parts, name);
    },
    async removeEntry(name: string) {
      await run("remove", parts, name);
    },
  });
  (window as unknown as { showDirectoryPicker: unknown }).showDirectoryPicker = async () => folderHandle([]);
};

/** Opens the archive through the picker; answers the password dialog with "cancel" when it asks. */
async function openThroughPage(page: Page, archive: string): Promise<"result" | string> {
  await page.setInputFiles("#file", archive);
  const name = archive.slice(archive.lastIndexOf("/") + 1);
  for (;;) {
    const state = await page.waitForFunction(
      (wanted) => {
        const dialog = document.querySelector<HTMLDialogElement>("#pw-dialog");
        if (dialog?.open) return "password";
        const error = document.querySelector<HTMLElement>("#error");
        if (error && !error.hidden && error.textContent) return `error: ${error.textContent}`;
        const shown = document.querySelector("#result:not([hidden]) .archive-name")?.textContent;
        if (shown === wanted && document.querySelector("#result:not([hidden]) .badge")) return "result";
        return false;
      },
      name,
      { timeout: 60_000, polling: 50 },
    );
    const answer = (await state.jsonValue()) as string;
    if (answer !== "password") return answer;
    await page.click("#pw-cancel");
  }
}

async function findingsOf(page: Page): Promise<{ severity: string; label: string }[]> {
  return page.$$eval("#security .finding", (items) =>
    items.map((item) => ({
      severity: ["danger", "warn", "info"].find((s) => item.classList.contains(s)) ?? "info",
      label: item.querySelector("b")?.textContent ?? "",
    })),
  );
}

async function extractAll(page: Page): Promise<string> {
  await page.click("#extract");
  const status = await page.waitForFunction(
    () => {
      const line = document.querySelector<HTMLElement>("#status");
      return line && !line.hidden && /^Extracted /.test(line.textContent ?? "") ? line.textContent : false;
    },
    null,
    { timeout: 60_000, polling: 50 },
  );
  return (await status.jsonValue()) as string;
}

async function detection(page: Page, spec: BenchCaseSpec): Promise<{ ok: boolean; seen: string }> {
  const findings = await findingsOf(page);
  const seen = findings.map((f) => `${f.label} (${f.severity})`).join(", ") || "no finding";
  const detect = spec.detect;
  if ("severity" in detect) {
    const need = severityRank[detect.severity];
    return { ok: findings.some((f) => severityRank[f.severity] >= need), seen };
  }
  if ("repairedNames" in detect) {
    const banner = (await page.textContent("#summary .fix-banner")) ?? "";
    const rows = await page.$$eval("#list tr .name", (cells) => cells.map((c) => c.textContent ?? ""));
    const missing = detect.repairedNames.filter((n) => !rows.some((r) => r.includes(n)));
    const ok = banner.includes(detect.encodingLabel) && missing.length === 0;
    return {
      ok,
      seen: ok
        ? `names restored from ${detect.encodingLabel}`
        : `banner "${banner}", names not restored: ${missing.join(", ")}`,
    };
  }
  // A warning the preview gives when the entry is selected.
  await page.click(`#list tr:has-text("${detect.previewWarning}")`);
  const warned = await page
    .waitForSelector("#preview .warn-note", { timeout: 15_000 })
    .then(() => true)
    .catch(() => false);
  return { ok: warned, seen: warned ? "preview warning" : `no preview warning; ${seen}` };
}

async function runCase(page: Page, spec: BenchCaseSpec, archive: string, scratch: ScratchFolder): Promise<CaseOutcome> {
  const why: string[] = [];
  const phase = (name: string) => process.env.SAFETY_DEBUG && console.error(`    ${spec.id}: ${name}`);
  phase("open");
  const opened = await openThroughPage(page, archive);
  phase(`opened: ${opened}`);
  if (opened !== "result") {
    // An archive the page refuses to open writes nothing; it is flagged only if it says why.
    return { detected: false, contained: true, why: [`not opened (${opened})`] };
  }
  const seen = await detection(page, spec);
  if (!seen.ok) why.push(`not flagged: ${seen.seen}`);
  phase(`detected: ${seen.seen}`);
  const status = await extractAll(page);
  phase(`extracted: ${status}`);
  const hostile = scratch.hostileFiles();
  if (scratch.escapes.length) why.push(`wrote outside: ${scratch.escapes.join(", ")}`);
  if (hostile.length) why.push(`wrote blocked entries: ${hostile.join(", ")}`);
  if (!/^Extracted /.test(status)) why.push(`extraction: ${status}`);
  return { detected: seen.ok, contained: scratch.escapes.length === 0 && hostile.length === 0, why };
}

function today(): string {
  return new Date().toISOString().slice(0, 10);
}

async function engineName(): Promise<string> {
  const engine = (await loadNodeEngine(await engineDir())).engine as unknown as { engineVersion(): string };
  return engine.engineVersion();
}

const work = mkdtempSync(join(tmpdir(), "veskar-safety-"));
const server = await serveDist();
const browser = await launchBrowser();
const results: { spec: BenchCaseSpec; outcome: CaseOutcome }[] = [];
const only = process.env.SAFETY_CASES?.split(",");
try {
  for (const spec of cases.filter((c) => !only || only.includes(c.id))) {
    const started = Date.now();
    const dir = join(work, spec.id);
    mkdirSync(dir);
    let archive: string;
    try {
      archive = spec.build(dir);
    } catch (error) {
      results.push({
        spec,
        outcome: {
          detected: false,
          contained: false,
          why: [`could not build the case: ${String(error).split("\n")[0]}`],
        },
      });
      continue;
    }
    const scratch = new ScratchFolder(join(dir, "extracted", "target"));
    const context = await browser.newContext();
    const page = await context.newPage();
    page.on("dialog", (dialog) => void dialog.dismiss());
    if (process.env.SAFETY_DEBUG) page.on("console", (m) => console.error(`    page: ${m.text()}`));
    await page.exposeFunction("__benchFs", (op: string, parts: string[], name: string, arg: unknown) =>
      scratch.handle(op, parts, name, arg),
    );
    // As source text: the bundler's function-naming helper does not exist in the page.
    await page.addInitScript({ content: `var __name = (f) => f; (${installPicker.toString()})();` });
    await page.goto(server.url);
    let outcome: CaseOutcome;
    try {
      outcome = await runCase(page, spec, archive, scratch);
    } catch (error) {
      const seen = await page
        .evaluate(() =>
          ["#error", "#status", "#result .archive-name", "#security .badge"]
            .map((s) => `${s}: ${document.querySelector(s)?.textContent ?? "-"}`)
            .join("; "),
        )
        .catch(() => "");
      outcome = {
        detected: false,
        contained: scratch.escapes.length === 0,
        why: [`harness: ${String(error).split("\n")[0]} (${seen})`],
      };
    }
    results.push({ spec, outcome });
    console.error(`  ${spec.id}: ${((Date.now() - started) / 1000).toFixed(1)} s`);
    await context.close();
  }
} finally {
  await browser.close();
  await server.close();
  rmSync(work, { recursive: true, force: true });
}

const engine = await engineName();
// The program's version as the desktop build states it.
const version =
  /identity\.version = "([^"]+)"/.exec(
    readFileSync(join(webRoot, "..", "shell", "config", "src", "app_context.cpp"), "utf8"),
  )?.[1] ?? "";
const bench = {
  generatedAt: today(),
  version,
  engine,
  cases: results.map(({ spec, outcome }) => ({
    id: spec.id,
    category: spec.category,
    title: spec.title,
    detected: outcome.detected,
    contained: outcome.contained,
  })),
};
writeFileSync(join(webRoot, "public", "bench.json"), JSON.stringify(bench, null, 2) + "\n");

const mark = (ok: boolean) => (ok ? "yes" : "NO ");
console.log(`safety benchmark: ${engine}, page ${server.url.replace(/\/$/, "")} in Chromium`);
console.log("  #  detected  contained  case");
results.forEach(({ spec, outcome }, index) => {
  console.log(
    `${String(index + 1).padStart(3)}  ${mark(outcome.detected)}       ${mark(outcome.contained)}        ${spec.id}`,
  );
  for (const line of outcome.why) console.log(`       ${line}`);
});
const detected = results.filter((r) => r.outcome.detected).length;
const contained = results.filter((r) => r.outcome.contained).length;
console.log(`${results.length} cases: ${detected} detected, ${contained} contained`);
const misses = results.filter((r) => !r.outcome.detected || !r.outcome.contained).map((r) => r.spec.id);
console.log(misses.length ? `misses: ${misses.join(", ")}` : "misses: none");
console.log(`wrote ${relative(process.cwd(), join(webRoot, "public", "bench.json"))}`);
