// The real Veskar window under Xvfb, driven through WebKitWebDriver and its tray menu over D-Bus.
// Run by `bash scripts/test.sh desktop` (inside xvfb-run and dbus-run-session).
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile, execFileSync, spawn } from "node:child_process";
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  writeFileSync,
  copyFileSync,
  rmSync,
  truncateSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { sleep, waitFor } from "./webdriver.mjs";
import {
  bin,
  closer,
  endWindowAndRemove,
  launch,
  makeLargeZip,
  makeSample,
  repo,
  startDriven,
  stopDriven,
  windowMapState,
} from "./window.mjs";
import { clickTrayItem, itemsOwnedBy, trayMenuOf, watcherReady } from "./tray.mjs";

const results = process.env.VESKAR_RESULTS ?? join(repo, "build/test-results");

// Fixtures made by real tools; the 2 GB archives only where they are opened.
function makeFixtures(dir, { large = false } = {}) {
  makeSample(dir);
  mkdirSync(join(dir, "other"));
  writeFileSync(join(dir, "other", "second-launch-marker.txt"), "from the second launch\n");
  execFileSync("zip", ["-qr", "../other.zip", "."], { cwd: join(dir, "other") });
  if (large) {
    // Two large stored entries and a small one; then the same with its names stored in CP949
    // without the UTF-8 flag, which the page repairs.
    makeLargeZip(join(dir, "big-2gb.zip"), ["big-1.bin=1024", "big-2.bin=1024", "readme-2gb.txt:hello!"]);
    makeLargeZip(
      join(dir, "names-2gb.zip"),
      ["제주여행/사진/바다-1.bin=1024", "제주여행/사진/바다-2.bin=1024", "제주여행/영수증 모음.txt:hello!"],
      "cp949",
    );
  }
  mkdirSync(join(dir, "photos", "2024"), { recursive: true });
  writeFileSync(join(dir, "photos", "a.jpg"), "a");
  writeFileSync(join(dir, "photos", "2024", "b.jpg"), "b");
}

// Every HTML page of the built front end, as paths relative to it.
function htmlPages(dir, prefix = "") {
  return readdirSync(join(dir, prefix), { withFileTypes: true }).flatMap((d) => {
    const rel = prefix ? `${prefix}/${d.name}` : d.name;
    if (d.isDirectory()) return htmlPages(dir, rel);
    return d.name.endsWith(".html") ? [rel] : [];
  });
}

// Waits only stop a hung window: a cold start on a machine busy with other lanes takes long.
const coldStart = 120000;

const verdictBadge = (driver) =>
  waitFor(
    async () => (await driver.run(() => document.querySelector("#security .badge")?.textContent ?? "")).ok,
    coldStart,
  );

// The shell holds launch events until the page subscribes, so a slow start loses none.
describe("cold launches", () => {
  let dir;
  before(() => {
    dir = mkdtempSync(join(tmpdir(), "veskar-cold-"));
    makeFixtures(dir);
  });
  after(() => rmSync(dir, { recursive: true, force: true }));

  it("shows the verdict of `veskar sample.zip` on each of 20 cold launches", async () => {
    const missed = [];
    for (let i = 1; i <= 20; i++) {
      const run = await startDriven(["sample.zip"], dir);
      try {
        const badge = await verdictBadge(run.driver);
        if (badge !== "Dangerous") missed.push(`launch ${i}: ${JSON.stringify(badge)}`);
      } finally {
        // A window left open would take the next launches over.
        assert.equal(await stopDriven(run), 0);
      }
    }
    assert.deepEqual(missed, []);
  });

  // No notification-area host runs yet: a hidden window could never come back.
  it("ends when its window is closed and no panel shows its icon", async () => {
    const proc = spawn(bin, [], { cwd: dir, stdio: "ignore" });
    const code = new Promise((r) => proc.on("exit", (c) => r(c)));
    assert.equal(await waitFor(() => windowMapState("Veskar") === "IsViewable", coldStart), true);
    execFileSync(closer, ["Veskar"]);
    assert.equal(await Promise.race([code, sleep(15000).then(() => "still running")]), 0);
  });

  it("fills the compress list on each cold launch with --compress", async () => {
    for (let i = 1; i <= 5; i++) {
      const run = await startDriven(["--compress", "photos"], dir);
      try {
        const rows = await waitFor(async () => {
          const r = await run.driver.run(() =>
            [...document.querySelectorAll("#clist li span:first-child")].map((s) => s.textContent),
          );
          return r.ok?.length === 2 ? r.ok : null;
        }, coldStart);
        assert.deepEqual(rows?.sort(), ["photos/2024/b.jpg", "photos/a.jpg"], `launch ${i}`);
      } finally {
        assert.equal(await stopDriven(run), 0);
      }
    }
  });
});

const mixedData = Buffer.from(Array.from({ length: 4096 }, (_, i) => (i * 7) & 255));

describe("desktop window", () => {
  let dir;
  let app;
  let exitCode;
  let exited;
  let output = () => "";
  let driver;
  let watcher;
  let home;
  let appEnv;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "veskar-e2e-"));
    makeFixtures(dir, { large: true });
    // A user of its own: fresh page storage (the first-run notice shows), its own Downloads and
    // default-app settings, and the program installed where the desktop tools look.
    home = join(dir, "home");
    mkdirSync(home);
    execFileSync("cmake", ["--install", dirname(bin), "--prefix", join(dir, "prefix")], { stdio: "ignore" });
    appEnv = {
      HOME: home,
      XDG_CONFIG_HOME: join(home, ".config"),
      XDG_DATA_HOME: join(home, ".local/share"),
      XDG_CACHE_HOME: join(home, ".cache"),
      XDG_DATA_DIRS: `${join(dir, "prefix/share")}:/usr/share`,
    };
    watcher = spawn("gtk-sni-tray-standalone", ["--watcher"], { stdio: "ignore" });
    // The icon registers with the watcher when it is built, so the watcher comes first.
    assert.ok(await waitFor(watcherReady, coldStart), "no notification-area watcher");
    const run = await startDriven(["sample.zip"], dir, appEnv);
    ({ proc: app, driver, output } = run);
    exited = run.exited.then((code) => (exitCode = code));
  });

  after(async () => {
    await driver?.close();
    if (exitCode === undefined) app?.kill("SIGKILL");
    watcher?.kill();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const pageHasResultView = () => driver.run(() => !!document.getElementById("security")).then((r) => r.ok === true);

  it("loads the page from the private origin with the page API", async () => {
    assert.equal(await driver.url(), "veskar://localhost/index.html");
    const api = await driver.run(() => ({
      listen: typeof window.__VESKAR__?.event?.listen,
      readFile: typeof window.__VESKAR__?.fs?.readFile,
      secure: window.isSecureContext,
      // Marked by the shell before the first layout, so the landing page is never laid out.
      windowStyles: document.documentElement.classList.contains("app"),
      landing: getComputedStyle(document.getElementById("landing")).display,
    }));
    assert.deepEqual(api.ok, {
      listen: "function",
      readFile: "function",
      secure: true,
      windowStyles: true,
      landing: "none",
    });
  });

  it("shows the sample's verdict with the traversal entry blocked", async (t) => {
    if (!(await pageHasResultView())) return t.skip("the page has no result view yet");
    const verdict = await waitFor(async () => {
      const r = await driver.run(() => {
        const badge = document.querySelector("#security .badge.danger");
        const blocked = [...document.querySelectorAll("#list tr")]
          .filter((row) => row.querySelector(".tag.danger"))
          .map((row) => row.querySelector(".name")?.textContent ?? "");
        return badge ? { badge: badge.textContent, blocked } : null;
      });
      return r.ok;
    });
    assert.ok(verdict, "no verdict shown");
    assert.equal(verdict.badge, "Dangerous");
    assert.ok(
      verdict.blocked.some((name) => name.includes("..")),
      `blocked rows: ${verdict.blocked}`,
    );
    await sleep(700); // a screenshot right after drawing can show a stale frame
    execFileSync("import", ["-window", "root", join(results, "desktop-window.png")]);
  });

  it("refuses fs.readFile of a path the shell never emitted", async () => {
    for (const path of ["/etc/hostname", join(dir, "other.zip"), "./sample.zip"]) {
      const r = await driver.run((p) => window.__VESKAR__.fs.readFile(p).then((b) => b.length), path);
      assert.match(r.error ?? "", /forbidden path/, `${path} was readable`);
    }
  });

  it("refuses page calls without the page-call key", async () => {
    const r = await driver.run(() =>
      fetch("ipc://localhost/plugin%3Afs%7Cread_file", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ path: "/etc/hostname" }),
      }).then((res) => res.status),
    );
    assert.ok(r.error, `answered with status ${r.ok}`);
  });

  it("hands a second launch to the running window, which opens the other archive", async () => {
    await driver.run(async () => {
      window.__e2eEvents = [];
      // The window's own launch file may still be held for a first listener: only hand-overs count.
      await window.__VESKAR__.event.listen("open-file", (e) => {
        if (e.payload !== "sample.zip") window.__e2eEvents.push(e.payload);
      });
    });
    const code = await launch(["other.zip"], dir);
    assert.equal(code, 0);
    const events = await waitFor(async () => {
      const r = await driver.run(() => window.__e2eEvents);
      return r.ok?.length ? r.ok : null;
    });
    // The relative path is taken in the second launch's working directory.
    assert.deepEqual(events, [join(dir, "other.zip")]);
    // Read whole in place by the web process, from a descriptor the shell hands over.
    const bytes = await driver.run((p) => window.__VESKAR__.fs.readFile(p).then((b) => Array.from(b)), events[0]);
    assert.ok(Buffer.from(bytes.ok).equals(readFileSync(events[0])), "fs.readFile gave other bytes");
    // "|" in a path is an ordinary character of one argument.
    copyFileSync(join(dir, "other.zip"), join(dir, "pipe|name.zip"));
    assert.equal(await launch(["--verbose", "pipe|name.zip", "ignored.zip"], dir), 0);
    const more = await waitFor(async () => {
      const r = await driver.run(() => window.__e2eEvents);
      return r.ok?.length > 1 ? r.ok : null;
    });
    assert.deepEqual(more, [join(dir, "other.zip"), join(dir, "pipe|name.zip")]);
    // ":N" and ":N.0" name one display, so they reach one instance.
    const display = process.env.DISPLAY;
    const sameDisplay = /\.\d+$/.test(display) ? display.replace(/\.\d+$/, "") : `${display}.0`;
    assert.equal(await launch(["other.zip"], dir, { DISPLAY: sameDisplay }), 0);
    const third = await waitFor(async () => {
      const r = await driver.run(() => window.__e2eEvents);
      return r.ok?.length > 2 ? r.ok : null;
    });
    assert.deepEqual(third?.slice(2), [join(dir, "other.zip")], `${sameDisplay} started an instance of its own`);
    if (await pageHasResultView()) {
      const shown = await waitFor(async () => {
        const r = await driver.run(() => document.getElementById("list")?.textContent ?? "");
        return r.ok?.includes("second-launch-marker.txt");
      });
      assert.ok(shown, "the window does not show the other archive");
    }
  });

  it("opens a 2 GB archive through ranged reads, never reading it whole over the page-call channel", async (t) => {
    if (!(await pageHasResultView())) return t.skip("the page has no result view yet");
    await driver.run(() => {
      window.__e2eFetched = [];
      const fetch = window.fetch;
      window.fetch = (url, options) => (window.__e2eFetched.push(String(url)), fetch(url, options));
    });
    assert.equal(await launch(["big-2gb.zip"], dir), 0);
    const shown = await waitFor(async () => {
      const r = await driver.run(() => document.getElementById("list")?.textContent ?? "");
      return r.ok?.includes("readme-2gb.txt") && r.ok.includes("big-2.bin");
    }, 60000);
    assert.ok(shown, "the window does not list the 2 GB archive");
    // The page read the archive's directory at its private ranged address on the loopback
    // server, behind the launch's secret (the engine worker reads there too, with synchronous
    // requests of its own).
    const fetched = await driver.run(() => window.__e2eFetched);
    const loopback = /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/\.ranged\/[0-9a-f]{32}$/;
    const url = fetched.ok?.find((u) => loopback.test(u));
    assert.ok(url, `fetched: ${fetched.ok}`);
    // The worker's own reads: the file's address answers there, and only with the secret.
    const answers = await driver.run(async (u) => {
      const ask = async (address, headers) => {
        try {
          const r = await fetch(address, { headers });
          return `${r.status} ${r.headers.get("Content-Range") ?? ""}`;
        } catch {
          return "refused";
        }
      };
      const wrong = u.replace(/\/[0-9a-f]{32}\/\.ranged/, "/" + "0".repeat(32) + "/.ranged");
      return [await ask(u, { Range: "bytes=0-3" }), await ask(wrong, { Range: "bytes=0-3" })];
    }, url);
    assert.match(answers.ok[0], /^206 bytes 0-3\/\d+$/);
    assert.equal(answers.ok[1], "refused");
    // The page's web process reads that file in place too, at that address only; the extension's
    // own function is not left where the page's scripts could reach it.
    const inPlace = await driver.run((u) => {
      const read = (address) => {
        const bytes = window.__VESKAR__.fs.readRanged(address, 0, 4);
        return bytes ? Array.from(bytes) : null;
      };
      return [read(u), read(u.replace(/[0-9a-f]{32}$/, "0".repeat(32))), typeof window.__VESKAR_ARCHIVE__];
    }, url);
    assert.deepEqual(inPlace.ok, [[0x50, 0x4b, 3, 4], null, "undefined"]);
  });

  // What the shell reads from disk bounds what could cross to the page: a whole-file read of
  // a 2 GB archive would read 2 GB.
  const shellBytesRead = () => Number(/^rchar: (\d+)$/m.exec(readFileSync(`/proc/${app.pid}/io`, "utf8"))[1]);

  it("opens 2 GB archives, one with names to repair, reading only stretches of them", async (t) => {
    if (!(await pageHasResultView())) return t.skip("the page has no result view yet");
    for (const [file, shownName] of [
      ["big-2gb.zip", "big-2.bin"],
      ["names-2gb.zip", "영수증 모음.txt"],
    ]) {
      const before = shellBytesRead();
      assert.equal(await launch([file], dir), 0);
      const shown = await waitFor(async () => {
        const r = await driver.run(() => document.getElementById("list")?.textContent ?? "");
        return r.ok?.includes(shownName);
      }, 60000);
      assert.ok(shown, `the window does not list ${file}`);
      const read = shellBytesRead() - before;
      assert.ok(read < 64 << 20, `${file}: the shell read ${read} bytes`);
    }
    const banner = await driver.run(() => document.getElementById("summary")?.textContent ?? "");
    assert.match(banner.ok, /CP949/);
  });

  it("an open archive whose file is cut short or removed: its entries say they cannot be read, the next opens", async (t) => {
    if (!(await pageHasResultView())) return t.skip("the page has no result view yet");
    for (const [file, spoil] of [
      ["cut.zip", (path) => truncateSync(path, 100)],
      ["gone.zip", (path) => rmSync(path)],
    ]) {
      copyFileSync(join(dir, "sample.zip"), join(dir, file));
      assert.equal(await launch([file], dir), 0);
      const listed = await waitFor(async () => {
        const r = await driver.run(
          (name) =>
            document.querySelector("#summary .archive-name")?.textContent === name &&
            !!document.querySelector("#list tr"),
          file,
        );
        return r.ok === true;
      }, 60000);
      assert.ok(listed, `${file} was not listed`);
      spoil(join(dir, file));
      const shown = await driver.run(() => {
        const row = [...document.querySelectorAll("#list tr")].find(
          (r) => r.querySelector(".file")?.textContent === "notes.txt",
        );
        row?.click();
        return !!row;
      });
      assert.equal(shown.ok, true);
      const error = await waitFor(
        async () => (await driver.run(() => document.querySelector("#preview .error")?.textContent ?? "")).ok,
        60000,
      );
      assert.equal(error, "Couldn't be read from the archive.", file);
    }
    assert.equal(await launch(["other.zip"], dir), 0);
    const next = await waitFor(
      async () =>
        (await driver.run(() => document.getElementById("list")?.textContent ?? "")).ok?.includes(
          "second-launch-marker.txt",
        ),
      60000,
    );
    assert.ok(next, "the window does not open the next archive");
  });

  it("sends the folder walk of --compress to the page", async () => {
    await driver.run(async () => {
      window.__e2eCompress = [];
      await window.__VESKAR__.event.listen("compress-files", (e) => window.__e2eCompress.push(e.payload));
    });
    assert.equal(await launch(["--compress", "photos"], dir), 0);
    const payload = await waitFor(async () => {
      const r = await driver.run(() => window.__e2eCompress);
      return r.ok?.length ? r.ok[0] : null;
    });
    const sorted = [...payload].sort((a, b) => a[1].localeCompare(b[1]));
    assert.deepEqual(sorted, [
      [join(dir, "photos/2024/b.jpg"), "photos/2024/b.jpg"],
      [join(dir, "photos/a.jpg"), "photos/a.jpg"],
    ]);
    // Until the page has its compress mode, the event reaching the page is what can be shown.
    const pageListens = await driver.run(() =>
      fetch("app.js")
        .then((r) => r.text())
        .then((t) => t.includes("compress-files")),
    );
    if (pageListens.ok === true) {
      const filled = await waitFor(async () => {
        const r = await driver.run(() => document.getElementById("clist")?.textContent ?? "");
        return r.ok?.includes("photos/a.jpg") && r.ok.includes("photos/2024/b.jpg");
      });
      assert.ok(filled, "the compress list is not filled with the folder's files under their relative names");
    }
  });

  it("refuses a FIFO at once, and the page's own files still load", async () => {
    execFileSync("mkfifo", [join(dir, "pipe.zip")]);
    assert.equal(await launch(["pipe.zip"], dir), 0);
    const fifo = join(dir, "pipe.zip");
    assert.ok(await waitFor(async () => (await driver.run(() => window.__e2eEvents)).ok?.includes(fifo)));
    // More reads than the file pool has threads: none may block, and the page server stays free.
    const r = await driver.run(async (p) => {
      const reads = Array.from({ length: 12 }, () =>
        window.__VESKAR__.fs.readFile(p).then(
          () => "read",
          (e) => String(e.message),
        ),
      );
      const page = await Promise.all(
        ["index.html", "app.js", "sample.zip"].map((f) => fetch(f).then((res) => res.status)),
      );
      return { reads: await Promise.all(reads), page };
    }, fifo);
    assert.deepEqual(r.ok?.page, [200, 200, 200]);
    assert.ok(
      r.ok.reads.every((m) => /not a regular file/.test(m)),
      JSON.stringify(r.ok.reads),
    );
  });

  it("opens and compresses files whose names are not UTF-8", async () => {
    const odd = Buffer.concat([Buffer.from(dir + "/"), Buffer.from([0xff, 0xfe]), Buffer.from("-odd.zip")]);
    copyFileSync(join(dir, "sample.zip"), odd);
    // The shell escapes the bytes; printf hands them over raw.
    const second = (script) =>
      new Promise((r) =>
        execFile("sh", ["-c", script, bin], { cwd: dir, timeout: 20000 }, (e) => r(e ? (e.code ?? -1) : 0)),
      );
    assert.equal(await second('exec "$0" "$(printf "\\377\\376-odd.zip")"'), 0);
    const pagePath = join(dir, "\u0000ff\u0000fe-odd.zip");
    assert.ok(await waitFor(async () => (await driver.run(() => window.__e2eEvents)).ok?.includes(pagePath)));
    if (await pageHasResultView()) {
      const shown = await waitFor(async () => {
        const r = await driver.run(() => ({
          name: document.querySelector("#summary .archive-name")?.textContent,
          badge: document.querySelector("#security .badge")?.textContent,
        }));
        return r.ok?.name === "\uFFFD\uFFFD-odd.zip" && r.ok.badge ? r.ok : null;
      });
      assert.equal(shown?.badge, "Dangerous");
    }

    const folder = join(dir, "mixed");
    mkdirSync(folder);
    const data = mixedData;
    writeFileSync(Buffer.concat([Buffer.from(folder + "/"), Buffer.from([0xe9]), Buffer.from("t\u00e9.bin")]), data);
    await driver.run(() => (window.__e2eCompress = []));
    assert.equal(await second('exec "$0" --compress mixed'), 0);
    const payload = await waitFor(async () => (await driver.run(() => window.__e2eCompress)).ok?.[0]);
    assert.deepEqual(payload, [[join(folder, "\u0000e9t\u00e9.bin"), "mixed/\uFFFDt\u00e9.bin"]]);
    // Read back exactly, byte for byte.
    const back = await driver.run((p) => window.__VESKAR__.fs.readFile(p).then((b) => Array.from(b)), payload[0][0]);
    assert.deepEqual(Buffer.from(back.ok ?? []), data);
    const listed = await waitFor(async () => {
      const r = await driver.run(() => document.getElementById("clist")?.textContent ?? "");
      return r.ok?.includes("mixed/\uFFFDt\u00e9.bin") ? r.ok : null;
    });
    assert.ok(listed, "the compress list does not show the file");
  });

  it("announces each saved download in the window, under a name that replaces nothing", async () => {
    const before = (await driver.run(() => window.innerHeight)).ok;
    await driver.run(() => document.getElementById("cmake").click());
    const downloads = join(home, "Downloads");
    const first = join(downloads, "veskar-archive.zip");
    assert.ok(await waitFor(() => existsSync(first) && readFileSync(first).length > 0), "nothing saved");
    // The bar above the page takes room from it.
    assert.ok(await waitFor(async () => (await driver.run(() => window.innerHeight)).ok < before), "no notice shown");
    await sleep(700);
    execFileSync("import", ["-window", "root", join(results, "desktop-download.png")]);
    const listing = JSON.parse(
      execFileSync(
        "python3",
        ["-c", "import json,sys,zipfile; print(json.dumps(zipfile.ZipFile(sys.argv[1]).namelist()))", first],
        {
          encoding: "utf8",
        },
      ),
    ).sort();
    assert.deepEqual(listing, ["mixed/\uFFFDt\u00e9.bin", "photos/2024/b.jpg", "photos/a.jpg"]);
    assert.deepEqual(execFileSync("unzip", ["-p", first, "mixed/*"]), mixedData);
    await driver.run(() => document.getElementById("cmake").click());
    assert.ok(await waitFor(() => existsSync(join(downloads, "veskar-archive (1).zip"))));
    assert.deepEqual(readdirSync(downloads).sort(), ["veskar-archive (1).zip", "veskar-archive.zip"]);
  });

  it("makes Veskar the default archive app from the first-run notice, and says so", async () => {
    assert.equal((await driver.run(() => document.getElementById("firstrun").hidden)).ok, false);
    await driver.run(() => document.querySelector("#firstrun a").click());
    assert.equal(await waitFor(() => windowMapState("Default apps") === "IsViewable", 10000), true);
    await sleep(700);
    execFileSync("import", ["-window", "root", join(results, "desktop-default-apps.png")]);
    const mimeapps = readFileSync(join(home, ".config/mimeapps.list"), "utf8");
    assert.match(mimeapps, /^application\/zip=veskar\.desktop;?$/m);
    const gio = execFileSync("gio", ["mime", "application/x-7z-compressed"], {
      env: { ...process.env, ...appEnv },
      encoding: "utf8",
    });
    assert.match(gio, /Default application for .application\/x-7z-compressed.: veskar\.desktop/);
    execFileSync(closer, ["Default apps"]);
    assert.equal(await waitFor(() => windowMapState("Default apps") !== "IsViewable", 5000), true);
    assert.ok(await waitFor(async () => (await driver.run(() => document.getElementById("firstrun").hidden)).ok));
    assert.equal((await driver.run(() => localStorage.getItem("mrl-default-seen"))).ok, "1");
  });

  it("keeps one notification-area icon, with the menu", async () => {
    const menu = await waitFor(() => trayMenuOf(app.pid));
    assert.ok(menu, "no tray item of the running process");
    assert.deepEqual(
      [...menu.items.keys()].filter((k) => k),
      ["Open Veskar", "Quit"],
    );
    assert.equal(menu.title, "Veskar \u2014 open archives safely");
    assert.equal((await itemsOwnedBy(app.pid)).length, 1);
  });

  it("hides the window on close and keeps running; Open Veskar shows it again", async () => {
    assert.equal(windowMapState("Veskar"), "IsViewable");
    execFileSync(closer, ["Veskar"]);
    assert.equal(await waitFor(() => windowMapState("Veskar") === "IsUnMapped", 5000), true);
    await sleep(500);
    assert.equal(exitCode, undefined, "the process ended");
    const menu = await trayMenuOf(app.pid);
    await clickTrayItem(menu, "Open Veskar");
    assert.equal(await waitFor(() => windowMapState("Veskar") === "IsViewable", 5000), true);
  });

  it("never leaves the private origin (links, dropped files)", async () => {
    for (const target of ["https://example.test/", join("file://", dir, "sample.zip")]) {
      await driver.run((u) => {
        location.href = u;
      }, target);
      await sleep(500);
      assert.equal(await driver.url(), "veskar://localhost/index.html", target);
    }
    const api = await driver.run(() => typeof window.__VESKAR__?.fs?.readFile);
    assert.equal(api.ok, "function");
  });

  it("opens every page of the front end from its folder address, with no policy violation", async () => {
    const dist = join(repo, "web/dist");
    const pages = htmlPages(dist);
    assert.ok(pages.length >= 16, `only ${pages.length} pages in ${dist}`);
    for (const file of pages) {
      const address = "/" + file.replace(/(^|\/)index\.html$/, "$1");
      const title = /<title>([^<]*)<\/title>/.exec(readFileSync(join(dist, file), "utf8"))?.[1] ?? "";
      const before = output().length;
      await driver.navigate(`veskar://localhost${address}`);
      const page = await waitFor(async () => {
        const r = await driver.run(() => ({
          ready: document.readyState === "complete",
          path: location.pathname,
          title: document.title,
          // The page's one style element applies only when its nonce is the policy's.
          rules: document.querySelector("style")?.sheet?.cssRules.length ?? 0,
          copyButtons: document.querySelectorAll("button.copy").length,
        }));
        return r.ok?.ready ? r.ok : null;
      });
      assert.ok(page, `${address} did not load`);
      assert.equal(page.path, address);
      // The main page sets its title by language; every other page must be itself, not the fallback.
      if (address !== "/") assert.equal(page.title, title.replace(/&amp;/g, "&"), address);
      assert.ok(page.rules > 0, `${address}: its style did not apply`);
      if (address === "/clients/") assert.equal(page.copyButtons, 7, "clients.js did not run");
      const violations = output()
        .slice(before)
        .split("\n")
        .filter((l) => /Content Security Policy|Refused to/.test(l));
      assert.deepEqual(violations, [], address);
    }
    await driver.navigate("veskar://localhost/index.html");
    const api = await waitFor(
      async () => (await driver.run(() => typeof window.__VESKAR__?.fs?.readFile)).ok === "function",
    );
    assert.ok(api, "the main page did not come back");
  });

  // The window's policy admits no outside host: the dashboard does not ask the code host, so nothing is refused.
  it("serves the operations dashboard under the desktop policy: styled, scripted, without a violation", async () => {
    const before = output().length;
    await driver.run(() => {
      location.href = "/admin/";
    });
    const shown = await waitFor(async () => {
      const r = await driver.run(() => {
        if (!document.getElementById("updated")?.textContent?.startsWith("마지막 갱신")) return null;
        return {
          cards: [...document.querySelectorAll("#kpis .kpi .value")].map((v) => v.textContent),
          localNote: !document.getElementById("local-note").hidden,
          logout: !document.getElementById("logout").hidden,
          styled: getComputedStyle(document.querySelector(".card")).borderTopLeftRadius,
        };
      });
      return r.ok;
    });
    assert.ok(shown, "the dashboard did not finish its refresh");
    assert.deepEqual(shown.cards.slice(0, 3), ["—", "—", "—"]);
    assert.match(shown.cards[3], /^\d+\/\d+$/);
    assert.equal(shown.localNote, true);
    assert.equal(shown.logout, false);
    assert.equal(shown.styled, "16px");
    const refusals = output()
      .slice(before)
      .split("\n")
      .filter((l) => /Content Security Policy|Refused to/.test(l));
    assert.deepEqual(refusals, []);
  });

  it("reports no content-security-policy violation", async () => {
    const violations = output()
      .split("\n")
      .filter((l) => /Content Security Policy|Refused to/.test(l));
    assert.deepEqual(violations, []);
  });

  it("ends with exit code 0 through Quit in the tray menu", async () => {
    await driver.close();
    driver = null;
    const menu = await trayMenuOf(app.pid);
    await clickTrayItem(menu, "Quit");
    const code = await Promise.race([exited, sleep(10000).then(() => "still running")]);
    assert.equal(code, 0);
  });

  it("ends like Quit on SIGTERM and SIGINT", async () => {
    for (const signal of ["SIGTERM", "SIGINT"]) {
      const proc = spawn(bin, [], { cwd: dir, stdio: "ignore" });
      const code = new Promise((r) => proc.on("exit", (c) => r(c)));
      assert.equal(await waitFor(() => windowMapState("Veskar") === "IsViewable", coldStart), true);
      proc.kill(signal);
      assert.equal(await code, 0, signal);
    }
  });

  it("stops with exit code 101 and a report when the shell cannot be built", async () => {
    const env = { ...process.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const result = await new Promise((r) =>
      execFile(bin, [], { cwd: dir, env }, (error, stdout, stderr) => r({ code: error?.code ?? 0, stderr })),
    );
    assert.equal(result.code, 101);
    assert.match(result.stderr, /thread 'main' stopped at .*\nerror while running Veskar: /);
  });
});

// Sponsored slots in the window: the desktop policy refuses the ad network's loader, house ads show
// and open with the system handler (stood in for by a recording handler of the test's own).
describe("sponsored slots in the desktop window", () => {
  const client = "ca-pub-1234567890123456";
  let dir;
  let run;
  let driver;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "veskar-ads-e2e-"));
    makeFixtures(dir);
    // The system handler for web addresses: a recorder found through the XDG base directories.
    const apps = join(dir, "data", "applications");
    mkdirSync(apps, { recursive: true });
    mkdirSync(join(dir, "config"));
    const recorder = join(dir, "record-open.sh");
    writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${join(dir, "opened.txt")}'\n`, { mode: 0o755 });
    writeFileSync(
      join(apps, "veskar-test-open.desktop"),
      [
        "[Desktop Entry]",
        "Type=Application",
        "Name=Recorder",
        `Exec=${recorder} %u`,
        "MimeType=x-scheme-handler/http;x-scheme-handler/https;",
        "NoDisplay=true",
        "",
      ].join("\n"),
    );
    writeFileSync(
      join(dir, "config", "mimeapps.list"),
      [
        "[Default Applications]",
        "x-scheme-handler/http=veskar-test-open.desktop",
        "x-scheme-handler/https=veskar-test-open.desktop",
        "",
      ].join("\n"),
    );
    run = await startDriven([], dir, {
      XDG_DATA_HOME: join(dir, "data"),
      XDG_CONFIG_HOME: join(dir, "config"),
    });
    ({ driver } = run);
  });

  after(() => endWindowAndRemove(run, dir));

  // Stores the preview, loads the page again and opens the sample through a second launch.
  async function showResultWith(config) {
    await driver.run((text) => localStorage.setItem("mrl-ads-preview", text), JSON.stringify(config));
    await driver.refresh();
    await waitFor(async () => (await driver.run(() => document.readyState === "complete")).ok === true);
    await driver.run(() => {
      window.__violations = [];
      document.addEventListener("securitypolicyviolation", (e) => window.__violations.push(e.blockedURI));
    });
    assert.equal(await launch(["sample.zip"], dir), 0);
    const shown = await waitFor(async () => {
      const r = await driver.run(() => {
        const slot = document.getElementById("ad-result");
        return !document.getElementById("result").hidden && slot && !slot.hidden && slot.children.length > 0;
      });
      return r.ok === true;
    });
    assert.ok(shown, "the result slot is not shown");
  }

  it("shows a configured network slot as its label over an empty box; the loader is refused", async () => {
    await showResultWith({ enabled: true, google: { enabled: true, client, slots: { result: "1234567" } }, house: [] });
    const slot = await driver.run(() => {
      const element = document.getElementById("ad-result");
      const unit = element.querySelector("ins.adsbygoogle");
      return {
        children: [...element.children].map((c) => c.tagName.toLowerCase()),
        label: element.querySelector(".ad-label")?.textContent,
        unitChildren: unit?.childElementCount,
        height: unit?.getBoundingClientRect().height,
        queue: window.adsbygoogle?.length,
        loaders: document.querySelectorAll("script[src*='adsbygoogle']").length,
        verdict: document.querySelector("#security .badge")?.textContent,
      };
    });
    assert.deepEqual(slot.ok, {
      ...slot.ok,
      children: ["span", "ins"],
      label: "Sponsored",
      unitChildren: 0,
      queue: 1,
      loaders: 1,
    });
    assert.ok(slot.ok.height >= 90, `box height ${slot.ok.height}`);
    assert.ok(slot.ok.verdict, "the result view is broken");
    const refused = await waitFor(async () => (await driver.run(() => window.__violations)).ok?.length > 0);
    assert.ok(refused, "the loader was not refused by the page policy");
    const violations = await driver.run(() => window.__violations);
    assert.ok(
      violations.ok.every((uri) => uri.includes("adsbygoogle")),
      String(violations.ok),
    );
    await driver.run(() => document.getElementById("ad-result").scrollIntoView({ block: "center" }));
    await sleep(700); // a screenshot right after drawing can show a stale frame
    execFileSync("import", ["-window", "root", join(results, "desktop-ads-network.png")]);
  });

  it("shows a house ad whose link opens with the system handler", async () => {
    const href = "https://shop.example.test/offer?from=veskar";
    await showResultWith({
      enabled: true,
      house: [
        {
          id: "h",
          enabled: true,
          title: "Desktop house ad",
          body: "Body line",
          cta: "Open",
          href,
          placements: ["result"],
          weight: 1,
        },
      ],
    });
    const ad = await driver.run(() => {
      const link = document.querySelector("#ad-result a.house-ad");
      return { title: link?.querySelector("strong")?.textContent, href: link?.href, target: link?.target };
    });
    assert.deepEqual(ad.ok, { title: "Desktop house ad", href, target: "_blank" });
    await driver.run(() => document.getElementById("ad-result").scrollIntoView({ block: "center" }));
    await sleep(700);
    execFileSync("import", ["-window", "root", join(results, "desktop-ads-house.png")]);
    await driver.run(() => document.querySelector("#ad-result a.house-ad").click());
    const opened = await waitFor(() =>
      existsSync(join(dir, "opened.txt")) ? readFileSync(join(dir, "opened.txt"), "utf8") : null,
    );
    assert.equal(opened, `${href}\n`);
    assert.equal(await driver.url(), "veskar://localhost/index.html");
  });
});
