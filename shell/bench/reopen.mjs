// Memory of the Veskar window's process tree after each of five opens of the same large archive
// (a 100,000-entry ZIP; VESKAR_REOPEN_ENTRIES for another count, VESKAR_REOPEN_OPENS for more
// opens): replacing an archive must give its memory back. Prints figures only. Run under a
// display with a session bus: scripts/bench.sh does that.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, renameSync } from "node:fs";
import { loadavg } from "node:os";
import { join, resolve } from "node:path";
import { WebDriver, freePort, sleep, waitFor } from "../tests/e2e/webdriver.mjs";

const repo = resolve(import.meta.dirname, "../..");
const bin = process.env.VESKAR_BIN ?? join(repo, "build/native/veskar");
const data = process.env.VESKAR_BENCH_DATA ?? join(repo, "build/bench-data");
const entries = Number(process.env.VESKAR_REOPEN_ENTRIES ?? 100000);
const opens = Math.max(2, Number(process.env.VESKAR_REOPEN_OPENS ?? 5));
const name = `zip-${entries >= 1000000 ? `${entries / 1000000}m` : `${entries / 1000}k`}.zip`;
const archive = join(data, name);
mkdirSync(data, { recursive: true });
if (!existsSync(archive)) {
  execFileSync("python3", [
    "-c",
    `
import zipfile, sys
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    for i in range(int(sys.argv[2])):
        z.writestr(f"dir{i // 1000:04d}/file{i:07d}.txt", f"entry {i}\\n" * 8)
`,
    `${archive}.part`,
    String(entries),
  ]);
  renameSync(`${archive}.part`, archive);
}
const load = () =>
  loadavg()
    .map((x) => x.toFixed(1))
    .join(" ");

// PSS (MB) of each process of the window's tree: the shell, WebKit's web process (the page and
// its engine workers) and network process (a kind seen twice is summed).
const kinds = [
  [/^WebKitWebProces/, "web process"],
  [/^WebKitNetworkPr/, "network process"],
];
function pssByProcess(pid) {
  const kids = new Map();
  const names = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      names.set(Number(name), stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")));
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push(Number(name));
    } catch {}
  }
  const byName = {};
  const stack = [pid];
  while (stack.length) {
    const p = stack.pop();
    stack.push(...(kids.get(p) ?? []));
    try {
      const kB = Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${p}/smaps_rollup`, "utf8"))?.[1] ?? 0);
      const comm = names.get(p) ?? "";
      const name = p === pid ? "shell" : (kinds.find(([pattern]) => pattern.test(comm))?.[1] ?? comm);
      byName[name] = (byName[name] ?? 0) + kB / 1024;
    } catch {}
  }
  return byName;
}

const total = (byName) => Object.values(byName).reduce((a, b) => a + b, 0);
const show = (byName) =>
  Object.entries(byName)
    .map(([name, mb]) => `${name} ${mb.toFixed(0)}`)
    .join(", ");

// The same point of every round: the window idle after the verdict, its tree's memory no longer
// moving (within 1 % over ten readings a second apart; the web process hands freed memory back
// over some seconds, in steps), or two minutes after the verdict at most. Nothing is forced.
async function settled(pid) {
  const t0 = Date.now();
  const window = [];
  for (;;) {
    const now = pssByProcess(pid);
    window.push(total(now));
    if (window.length > 10) window.shift();
    const spread = Math.max(...window) - Math.min(...window);
    if ((window.length === 10 && spread <= total(now) * 0.01) || Date.now() - t0 > 120000)
      return { byName: now, after: (Date.now() - t0) / 1000 };
    await sleep(1000);
  }
}

const inspector = await freePort();
const app = spawn(bin, [], {
  cwd: data,
  env: { ...process.env, VESKAR_AUTOMATION: "1", WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}` },
  stdio: "ignore",
});
const driver = await WebDriver.attach(inspector);
await waitFor(async () => (await driver.run(() => !!document.getElementById("security"))).ok, 20000);
const { byName: before } = await settled(app.pid);
console.log(`load ${load()}`);
console.log(`window idle before any open: PSS ${total(before).toFixed(0)} MB (${show(before)})`);
const figures = [];
for (let i = 0; i < opens; i++) {
  // The verdict is drawn anew at the end of each open.
  await driver.run(() => document.getElementById("security")?.replaceChildren());
  const t0 = Date.now();
  await new Promise((r) => spawn(bin, [archive], { cwd: data, stdio: "ignore" }).on("exit", r));
  const shown = await waitFor(
    async () => (await driver.run(() => !!document.querySelector("#security .badge"))).ok,
    300000,
    100,
  );
  const seconds = (Date.now() - t0) / 1000;
  const { byName, after } = await settled(app.pid);
  figures.push(total(byName));
  console.log(
    `open ${i + 1} of ${name}: ${shown ? `verdict after ${seconds.toFixed(1)} s` : "no verdict"}, ` +
      `window PSS ${figures[i].toFixed(0)} MB idle ${after.toFixed(0)} s later (${show(byName)})`,
  );
}
const last = figures.length - 1;
console.log(
  `window PSS (shell + web + network process) after open ${last + 1}: ` +
    `${((figures[last] / figures[0] - 1) * 100).toFixed(1)} % against the first` +
    `${last === 4 ? " (goal within 20 %)" : ""}; load ${load()}`,
);
await driver.close();
app.kill("SIGTERM");
await new Promise((r) => app.on("exit", r));
