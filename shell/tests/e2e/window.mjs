// Starting the real window for the desktop tests, and the archives they open in it.
import { execFile, execFileSync, spawn } from "node:child_process";
import { copyFileSync, existsSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { join, resolve } from "node:path";
import { WebDriver, freePort, sleep } from "./webdriver.mjs";

export const repo = resolve(import.meta.dirname, "../../..");
export const bin = process.env.VESKAR_BIN ?? join(repo, "build/native/veskar");
/** Closes a window by its title as a window manager would (WM_DELETE_WINDOW). */
export const closer = process.env.VESKAR_X_CLOSE ?? join(repo, "build/native/veskar-x-close");

/** The X map state of the window with this title ("IsViewable", "IsUnMapped"), or undefined. */
export function windowMapState(title) {
  try {
    const out = execFileSync("xwininfo", ["-name", title], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
    return /Map State: (\w+)/.exec(out)?.[1];
  } catch {
    return undefined;
  }
}

/** `dir/sample.zip`: the page's own sample when it is built, else one of the same shape. */
export function makeSample(dir) {
  const distSample = join(repo, "web/dist/sample.zip");
  if (existsSync(distSample)) {
    copyFileSync(distSample, join(dir, "sample.zip"));
    return;
  }
  execFileSync("python3", [
    "-c",
    `
import zipfile, sys
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("Jeju-Trip-2026/itinerary.txt", "Day 1: airport")
    z.writestr("Jeju-Trip-2026/receipt.pdf.exe", "MZ")
    z.writestr("../../evil.txt", "outside")
`,
    join(dir, "sample.zip"),
  ]);
}

/**
 * A ZIP of 2 GB and more, sparse on disk: `entries` as the maker takes them ("name=MiB" of zeros,
 * "name:text"); `names` is how names are stored ("cp949": without the UTF-8 flag).
 */
export function makeLargeZip(path, entries, names = "utf-8") {
  execFileSync("python3", [join(repo, "web/bench/zip-2gb.py"), path, "--names", names, ...entries]);
}

// Arguments are printf formats, so a name may hold bytes that are not UTF-8 ("\\377").
const shellArgs = (args) => args.map((a) => ` "$(printf -- '${a}')"`).join("");

/** Runs the program as a launcher does and resolves with its exit code (a second launch hands over and ends). */
export function launch(args, dir, env = {}) {
  return new Promise((r) =>
    execFile(
      "sh",
      ["-c", `exec "$0"${shellArgs(args)}`, bin],
      { cwd: dir, env: { ...process.env, ...env }, timeout: 20000 },
      (error) => r(error ? (error.code ?? -1) : 0),
    ),
  );
}

/**
 * Starts the program with automation on and attaches a WebDriver session to its window. It runs
 * as a user would: root reads a file of mode 000 unless it keeps these capabilities.
 */
export async function startDriven(args, dir, env = {}) {
  const inspector = await freePort();
  const proc = spawn(
    "sh",
    ["-c", `exec setpriv --bounding-set=-dac_override,-dac_read_search "$0"${shellArgs(args)}`, bin],
    {
      cwd: dir,
      env: { ...process.env, VESKAR_AUTOMATION: "1", WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}`, ...env },
      stdio: ["ignore", "pipe", "pipe"],
    },
  );
  let output = "";
  proc.stdout.on("data", (d) => (output += d));
  proc.stderr.on("data", (d) => (output += d));
  const exited = new Promise((r) => proc.on("exit", (code) => r(code)));
  try {
    return { proc, driver: await WebDriver.attach(inspector), exited, output: () => output };
  } catch (error) {
    proc.kill("SIGKILL");
    throw error;
  }
}

/** Ends the session and the window; resolves with the window's exit code. */
export async function stopDriven(run) {
  await run.driver.close();
  run.proc.kill("SIGTERM");
  return run.exited;
}

/** Process ids whose parent is `pid`: the window's web and network processes. */
function childrenOf(pid) {
  return readdirSync("/proc")
    .filter((name) => /^\d+$/.test(name))
    .filter((name) => {
      try {
        // The parent is the fourth field, after the command in parentheses.
        const stat = readFileSync(`/proc/${name}/stat`, "utf8");
        return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) === pid;
      } catch {
        return false;
      }
    })
    .map(Number);
}

/**
 * Ends a window for good and removes its folder: WebKit's helper processes outlive the window a
 * moment and may still write the page's storage there, so they are waited for too.
 */
export async function endWindowAndRemove(run, dir) {
  const helpers = run?.proc?.pid ? childrenOf(run.proc.pid) : [];
  await run?.driver?.close().catch(() => undefined);
  run?.proc?.kill("SIGKILL");
  if (run?.exited) await run.exited;
  for (let waited = 0; waited < 15000 && helpers.some((pid) => existsSync(`/proc/${pid}`)); waited += 100)
    await sleep(100);
  if (dir) rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}
