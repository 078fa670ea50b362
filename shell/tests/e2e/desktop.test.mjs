// The real Veskar window under Xvfb, driven through WebKitWebDriver and its tray menu over D-Bus.
// Run by `bash scripts/test.sh desktop` (inside xvfb-run and dbus-run-session).
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile, execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, writeFileSync, copyFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { WebDriver, freePort, sleep, waitFor } from "./webdriver.mjs";
import { clickTrayItem, itemsOwnedBy, trayMenuOf, watcherReady } from "./tray.mjs";

const repo = resolve(import.meta.dirname, "../../..");
const bin = process.env.VESKAR_BIN ?? join(repo, "build/native/veskar");
const closer = process.env.VESKAR_X_CLOSE ?? join(repo, "build/native/veskar-x-close");
const results = process.env.VESKAR_RESULTS ?? join(repo, "build/test-results");

// Fixtures made by real tools: the page's own sample when it exists, else one of the same shape.
function makeFixtures(dir) {
  const distSample = join(repo, "web/dist/sample.zip");
  if (existsSync(distSample)) {
    copyFileSync(distSample, join(dir, "sample.zip"));
  } else {
    execFileSync("python3", ["-c", `
import zipfile, sys
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("Jeju-Trip-2026/itinerary.txt", "Day 1: airport")
    z.writestr("Jeju-Trip-2026/receipt.pdf.exe", "MZ")
    z.writestr("../../evil.txt", "outside")
`, join(dir, "sample.zip")]);
  }
  mkdirSync(join(dir, "other"));
  writeFileSync(join(dir, "other", "second-launch-marker.txt"), "from the second launch\n");
  execFileSync("zip", ["-qr", "../other.zip", "."], { cwd: join(dir, "other") });
  // A 2 GB ZIP of two large stored entries and a small one, kept sparse on disk.
  execFileSync("python3", ["-c", `
import struct, sys, zlib
size = 1 << 30
crc = 0
zeros = bytes(1 << 24)
for _ in range(size // len(zeros)):
    crc = zlib.crc32(zeros, crc)
entries = [("big-1.bin", size, crc, None), ("big-2.bin", size, crc, None), ("readme-2gb.txt", 6, zlib.crc32(b"hello!"), b"hello!")]
central = b""
with open(sys.argv[1], "wb") as f:
    for name, n, c, data in entries:
        offset = f.tell()
        raw = name.encode()
        f.write(struct.pack("<IHHHHHIIIHH", 0x04034b50, 20, 0, 0, 0, 0, c, n, n, len(raw), 0) + raw)
        if data is None:
            f.seek(n, 1)
        else:
            f.write(data)
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 20, 20, 0, 0, 0, 0, c, n, n, len(raw), 0, 0, 0, 0, 0, offset) + raw
    start = f.tell()
    f.write(central)
    f.write(struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, len(entries), len(entries), len(central), start, 0))
`, join(dir, "big-2gb.zip")]);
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

function launch(args, dir, env = {}) {
  return new Promise((resolveExit) => {
    execFile(bin, args, { cwd: dir, env: { ...process.env, ...env }, timeout: 20000 }, (error) => {
      resolveExit(error ? (error.code ?? -1) : 0);
    });
  });
}

function windowMapState(title) {
  try {
    const out = execFileSync("xwininfo", ["-name", title], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
    return /Map State: (\w+)/.exec(out)?.[1];
  } catch {
    return undefined;
  }
}

describe("desktop window", () => {
  let dir;
  let app;
  let exitCode;
  let exited;
  let output = "";
  let driver;
  let watcher;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "veskar-e2e-"));
    makeFixtures(dir);
    watcher = spawn("gtk-sni-tray-standalone", ["--watcher"], { stdio: "ignore" });
    // The icon registers with the watcher when it is built, so the watcher comes first.
    assert.ok(await waitFor(watcherReady, 15000), "no notification-area watcher");
    const inspector = await freePort();
    app = spawn(bin, ["sample.zip"], {
      cwd: dir,
      env: {
        ...process.env,
        VESKAR_AUTOMATION: "1",
        WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}`,
      },
      stdio: ["ignore", "pipe", "pipe"],
    });
    app.stdout.on("data", (d) => (output += d));
    app.stderr.on("data", (d) => (output += d));
    exited = new Promise((r) => app.on("exit", (code) => r((exitCode = code))));
    driver = await WebDriver.attach(inspector);
  });

  after(async () => {
    await driver?.close();
    if (exitCode === undefined) app?.kill("SIGKILL");
    watcher?.kill();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const pageHasResultView = () =>
    driver.run(() => !!document.getElementById("security")).then((r) => r.ok === true);

  it("loads the page from the private origin with the page API", async () => {
    assert.equal(await driver.url(), "veskar://localhost/index.html");
    const api = await driver.run(() => ({
      listen: typeof window.__VESKAR__?.event?.listen,
      readFile: typeof window.__VESKAR__?.fs?.readFile,
      secure: window.isSecureContext,
    }));
    assert.deepEqual(api.ok, { listen: "function", readFile: "function", secure: true });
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
    assert.ok(verdict.blocked.some((name) => name.includes("..")), `blocked rows: ${verdict.blocked}`);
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
      await window.__VESKAR__.event.listen("open-file", (e) => window.__e2eEvents.push(e.payload));
    });
    const code = await launch(["other.zip"], dir);
    assert.equal(code, 0);
    const events = await waitFor(async () => {
      const r = await driver.run(() => window.__e2eEvents);
      return r.ok?.length ? r.ok : null;
    });
    // The relative path is taken in the second launch's working directory.
    assert.deepEqual(events, [join(dir, "other.zip")]);
    const bytes = await driver.run((p) => window.__VESKAR__.fs.readFile(p).then((b) => b.length), events[0]);
    assert.ok(bytes.ok > 0);
    // "|" in a path is an ordinary character of one argument.
    copyFileSync(join(dir, "other.zip"), join(dir, "pipe|name.zip"));
    assert.equal(await launch(["--verbose", "pipe|name.zip", "ignored.zip"], dir), 0);
    const more = await waitFor(async () => {
      const r = await driver.run(() => window.__e2eEvents);
      return r.ok?.length > 1 ? r.ok : null;
    });
    assert.deepEqual(more, [join(dir, "other.zip"), join(dir, "pipe|name.zip")]);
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
    // The page read the archive's directory at its private ranged address (the engine worker
    // reads there too, with synchronous requests of its own).
    const fetched = await driver.run(() => window.__e2eFetched);
    assert.ok(fetched.ok?.some((url) => url.startsWith("veskar://localhost/.ranged/")), `fetched: ${fetched.ok}`);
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
      fetch("app.js").then((r) => r.text()).then((t) => t.includes("compress-files")),
    );
    if (pageListens.ok === true) {
      const filled = await waitFor(async () => {
        const r = await driver.run(() => document.getElementById("clist")?.textContent ?? "");
        return r.ok?.includes("photos/a.jpg") && r.ok.includes("photos/2024/b.jpg");
      });
      assert.ok(filled, "the compress list is not filled with the folder's files under their relative names");
    }
  });

  it("keeps one notification-area icon, with the menu", async () => {
    const menu = await waitFor(() => trayMenuOf(app.pid));
    assert.ok(menu, "no tray item of the running process");
    assert.deepEqual([...menu.items.keys()].filter((k) => k), ["Open Veskar", "Quit"]);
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
      const before = output.length;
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
      const violations = output.slice(before).split("\n").filter((l) => /Content Security Policy|Refused to/.test(l));
      assert.deepEqual(violations, [], address);
    }
    await driver.navigate("veskar://localhost/index.html");
    const api = await waitFor(async () => (await driver.run(() => typeof window.__VESKAR__?.fs?.readFile)).ok === "function");
    assert.ok(api, "the main page did not come back");
  });

  // The window's policy admits no outside host: the dashboard does not ask the code host, so nothing is refused.
  it("serves the operations dashboard under the desktop policy: styled, scripted, without a violation", async () => {
    const before = output.length;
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
    const refusals = output.slice(before).split("\n").filter((l) => /Content Security Policy|Refused to/.test(l));
    assert.deepEqual(refusals, []);
  });

  it("reports no content-security-policy violation", async () => {
    const violations = output.split("\n").filter((l) => /Content Security Policy|Refused to/.test(l));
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
      assert.equal(await waitFor(() => windowMapState("Veskar") === "IsViewable", 10000), true);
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
  let app;
  let driver;
  let output = "";

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "veskar-ads-e2e-"));
    makeFixtures(dir);
    // The system handler for web addresses: a recorder found through the XDG base directories.
    const apps = join(dir, "data", "applications");
    mkdirSync(apps, { recursive: true });
    mkdirSync(join(dir, "config"));
    const recorder = join(dir, "record-open.sh");
    writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${join(dir, "opened.txt")}'\n`, { mode: 0o755 });
    writeFileSync(join(apps, "veskar-test-open.desktop"), [
      "[Desktop Entry]", "Type=Application", "Name=Recorder", `Exec=${recorder} %u`,
      "MimeType=x-scheme-handler/http;x-scheme-handler/https;", "NoDisplay=true", "",
    ].join("\n"));
    writeFileSync(join(dir, "config", "mimeapps.list"), [
      "[Default Applications]",
      "x-scheme-handler/http=veskar-test-open.desktop",
      "x-scheme-handler/https=veskar-test-open.desktop", "",
    ].join("\n"));
    const inspector = await freePort();
    app = spawn(bin, [], {
      cwd: dir,
      env: {
        ...process.env,
        VESKAR_AUTOMATION: "1",
        WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}`,
        XDG_DATA_HOME: join(dir, "data"),
        XDG_CONFIG_HOME: join(dir, "config"),
      },
      stdio: ["ignore", "pipe", "pipe"],
    });
    app.stdout.on("data", (d) => (output += d));
    app.stderr.on("data", (d) => (output += d));
    driver = await WebDriver.attach(inspector);
  });

  after(async () => {
    await driver?.close();
    app?.kill("SIGKILL");
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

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
    assert.deepEqual(slot.ok, { ...slot.ok, children: ["span", "ins"], label: "Sponsored", unitChildren: 0, queue: 1, loaders: 1 });
    assert.ok(slot.ok.height >= 90, `box height ${slot.ok.height}`);
    assert.ok(slot.ok.verdict, "the result view is broken");
    const refused = await waitFor(async () => (await driver.run(() => window.__violations)).ok?.length > 0);
    assert.ok(refused, "the loader was not refused by the page policy");
    const violations = await driver.run(() => window.__violations);
    assert.ok(violations.ok.every((uri) => uri.includes("adsbygoogle")), String(violations.ok));
    await driver.run(() => document.getElementById("ad-result").scrollIntoView({ block: "center" }));
    await sleep(700); // a screenshot right after drawing can show a stale frame
    execFileSync("import", ["-window", "root", join(results, "desktop-ads-network.png")]);
  });

  it("shows a house ad whose link opens with the system handler", async () => {
    const href = "https://shop.example.test/offer?from=veskar";
    await showResultWith({
      enabled: true,
      house: [{ id: "h", enabled: true, title: "Desktop house ad", body: "Body line", cta: "Open", href, placements: ["result"], weight: 1 }],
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
    const opened = await waitFor(() => (existsSync(join(dir, "opened.txt")) ? readFileSync(join(dir, "opened.txt"), "utf8") : null));
    assert.equal(opened, `${href}\n`);
    assert.equal(await driver.url(), "veskar://localhost/index.html");
  });
});
