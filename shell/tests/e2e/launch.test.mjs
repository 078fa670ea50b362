// Launches as a file manager makes them, in the real window under Xvfb: the hand-over (a large
// folder's too), files that cannot be opened (each said in the page's error line), names that are
// not UTF-8, what the window says of itself on Linux, the first-run notice when the program is not
// installed, and ranged addresses that end with their archive.
// Run by `bash scripts/test.sh desktop` (inside xvfb-run and dbus-run-session).
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { waitFor } from "./webdriver.mjs";
import { bin, closer, launch, makeSample, repo, startDriven, stopDriven, windowMapState } from "./window.mjs";

const results = process.env.VESKAR_RESULTS ?? join(repo, "build/test-results");

function makeFixtures(dir) {
  makeSample(dir);
  writeFileSync(join(dir, "note.txt"), "from the other archive\n");
  execFileSync("zip", ["-qj", join(dir, "other.zip"), join(dir, "note.txt")]);
  copyFileSync(
    join(dir, "sample.zip"),
    Buffer.concat([Buffer.from(dir + "/"), Buffer.from([0xff, 0xfe]), Buffer.from("-odd.zip")]),
  );
}

// A click as the user makes it (a script's click() gives the page no user activation, and the
// clipboard refuses a page without one).
async function userClick(driver, selector) {
  const element = await driver.request("POST", `/session/${driver.session}/element`, {
    using: "css selector",
    value: selector,
  });
  await driver.request("POST", `/session/${driver.session}/element/${Object.values(element)[0]}/click`, {});
}

const state = (driver) =>
  driver
    .run(() => {
      const error = document.getElementById("error");
      return {
        error: error.hidden ? null : error.textContent,
        errorVisible: error.checkVisibility(),
        name: document.querySelector("#summary .archive-name")?.textContent ?? null,
        badge: document.querySelector("#security .badge")?.textContent ?? null,
        view: ["intro", "result"].find((id) => !document.getElementById(id).hidden) ?? null,
      };
    })
    .then((r) => r.ok);

const verdictOf = (driver, name) =>
  waitFor(async () => {
    const s = await state(driver);
    return s?.view === "result" && s.name === name && s.badge ? s : null;
  }, 60000);

const errorOf = (driver, text) =>
  waitFor(async () => {
    const s = await state(driver);
    return s?.error === text ? s : null;
  }, 30000);

const why = {
  missing: "the file does not exist (it may have been moved or deleted).",
  folder: "it is a folder, not a file.",
  notFile: "it is not a regular file (a pipe or a device).",
  unreadable: "the file can't be read (no permission, or a read error).",
  nameTooLong: "its path or name is longer than the system allows.",
  empty: "the file is empty (0 bytes).",
};
const cannotOpen = (name, reason) => `Couldn't open \u201c${name}\u201d: ${reason}`;

describe("cold launches", () => {
  let dir;
  before(() => {
    dir = mkdtempSync(join(tmpdir(), "veskar-cold-launch-"));
    makeFixtures(dir);
  });
  after(() => rmSync(dir, { recursive: true, force: true }));

  it("says why the file did not open instead of a blank start page, and opens names that are not UTF-8", async () => {
    const cases = [
      { arg: "gone.zip", error: cannotOpen("gone.zip", why.missing) },
      { arg: "\\377\\376-gone.zip", error: cannotOpen("\uFFFD\uFFFD-gone.zip", why.missing) },
      { arg: "\\377\\376-odd.zip", verdict: "\uFFFD\uFFFD-odd.zip" },
    ];
    for (const c of cases) {
      const run = await startDriven([c.arg], dir);
      try {
        if (c.error) {
          const s = await errorOf(run.driver, c.error);
          assert.ok(s, `${c.arg}: ${JSON.stringify(await state(run.driver))}`);
          assert.equal(s.errorVisible, true, c.arg);
          assert.equal(s.view, "intro", c.arg);
        } else {
          const s = await verdictOf(run.driver, c.verdict);
          assert.ok(s, `${c.arg}: ${JSON.stringify(await state(run.driver))}`);
          assert.equal(s.badge, "Dangerous");
          assert.equal(s.error, null);
        }
      } finally {
        assert.equal(await stopDriven(run), 0);
      }
    }
  });
});

describe("second launches", () => {
  let dir;
  let run;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "veskar-launch-"));
    makeFixtures(dir);
    const home = join(dir, "home");
    mkdirSync(home);
    // A user of its own: fresh page storage, so the first-run notice shows.
    run = await startDriven([], dir, {
      HOME: home,
      XDG_CONFIG_HOME: join(home, ".config"),
      XDG_DATA_HOME: join(home, ".local/share"),
    });
    await waitFor(async () => (await state(run.driver))?.view === "intro");
  });

  after(async () => {
    if (run) await stopDriven(run);
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it("hands over before any toolkit starts: a second launch whose toolkit could not start still hands over", async () => {
    // With this backend GTK cannot start; a process that started it before handing over would stop.
    assert.equal(await launch(["sample.zip"], dir, { GDK_BACKEND: "no-such-backend" }), 0);
    assert.ok(await verdictOf(run.driver, "sample.zip"), "the window did not open the handed-over file");
  });

  it("refuses a hand-over too long to take with an error, and starts no second window", async () => {
    // Each argument within the system's limit, together past what the window takes.
    const args = Array.from({ length: 9 }, (_, i) => `${i}`.padEnd(120000, "x"));
    const result = await new Promise((r) =>
      execFile(bin, args, { cwd: dir, timeout: 20000 }, (error, stdout, stderr) =>
        r({ code: error ? (error.code ?? error.signal) : 0, stderr }),
      ),
    );
    // A window of its own would have run until the time was up.
    assert.deepEqual(result, {
      code: 1,
      stderr: "veskar: the arguments are too long to hand to the running Veskar window\n",
    });
    // The running window took nothing and still answers later launches.
    assert.equal(await launch(["other.zip"], dir), 0);
    assert.ok(await verdictOf(run.driver, "other.zip"));
    assert.equal(await launch(["sample.zip"], dir), 0);
    assert.ok(await verdictOf(run.driver, "sample.zip"));
  });

  it("says why a launched file did not open, keeps the archive shown, and never blocks", async () => {
    execFileSync("mkfifo", [join(dir, "pipe.zip")]);
    mkdirSync(join(dir, "folder.zip"));
    writeFileSync(join(dir, "locked.zip"), "PK\x05\x06" + "\0".repeat(18));
    chmodSync(join(dir, "locked.zip"), 0);
    writeFileSync(join(dir, "empty.zip"), "");
    const cases = [
      { arg: "gone.zip", reason: why.missing },
      { arg: "pipe.zip", reason: why.notFile },
      { arg: "folder.zip", reason: why.folder },
      { arg: "locked.zip", reason: why.unreadable },
      { arg: "empty.zip", reason: why.empty },
      { arg: "\\377\\376-gone.zip", name: "\uFFFD\uFFFD-gone.zip", reason: why.missing },
      // An empty argument is the path, and names nothing (never the working directory).
      { arg: "", reason: why.missing },
      // Longer than the system takes (no such file either).
      { arg: `${"d".repeat(250)}/`.repeat(19) + "long.zip", name: "long.zip", reason: why.nameTooLong },
    ];
    assert.ok(await verdictOf(run.driver, "sample.zip"));
    for (const c of cases) {
      assert.equal(await launch([c.arg], dir), 0, c.arg);
      const s = await errorOf(run.driver, cannotOpen(c.name ?? c.arg, c.reason));
      assert.ok(s, `${c.arg}: ${JSON.stringify(await state(run.driver))}`);
      assert.equal(s.errorVisible, true, c.arg);
      // The archive open before stays on screen.
      assert.deepEqual([s.view, s.name], ["result", "sample.zip"], c.arg);
    }
    // The next good launch opens, and clears the error.
    assert.equal(await launch(["\\377\\376-odd.zip"], dir), 0);
    const odd = await verdictOf(run.driver, "\uFFFD\uFFFD-odd.zip");
    assert.ok(odd, "the name that is not UTF-8 did not open");
    assert.equal(odd.error, null);
  });

  it("says what the window does on Linux, and offers no download and no desktop app", async () => {
    const texts = await run.driver.run(() => {
      const notice = document.getElementById("firstrun");
      const visibleText = [...document.querySelectorAll("body *")]
        .filter((e) => e.childElementCount === 0 && e.checkVisibility())
        .map((e) => e.textContent)
        .join("\n");
      return {
        notice: notice.hidden
          ? null
          : [notice.querySelector(".fr-body").textContent, notice.querySelector("a").textContent],
        downloads: [...document.querySelectorAll("a[href*='/download/'], a[download]")].map((a) =>
          a.getAttribute("href"),
        ),
        visibleText,
      };
    });
    assert.deepEqual(texts.ok.notice, [
      "Open zip, 7z, rar, tar and more in Veskar from your file manager: make it the default app for these types on this computer.",
      "Make Veskar the default",
    ]);
    assert.deepEqual(texts.ok.downloads, []);
    for (const untrue of [/Settings › Apps/, /code-signed/i, /get the desktop app/i, /Download for Windows/]) {
      assert.doesNotMatch(texts.ok.visibleText, untrue);
    }
    // The AI-tools guide the window's footer links to: no link to a bundle this build does not make.
    await run.driver.navigate("veskar://localhost/clients/");
    const guide = await waitFor(async () => {
      const r = await run.driver.run(() =>
        document.readyState === "complete" && document.querySelectorAll("button.copy").length > 0
          ? {
              downloads: [...document.querySelectorAll("a[href*='/download/'], a[download]")].map((a) =>
                a.getAttribute("href"),
              ),
              note: document.querySelector("[data-download-none]")?.checkVisibility() ?? false,
            }
          : null,
      );
      return r.ok;
    });
    assert.deepEqual(guide, { downloads: [], note: true });
    await run.driver.navigate("veskar://localhost/index.html");
    assert.ok(await waitFor(async () => (await state(run.driver))?.view === "intro"));
  });

  it("keeps the first-run notice when Veskar cannot be made the default (not installed); Later dismisses it", async () => {
    const notice = () =>
      run.driver
        .run(() => ({
          shown: !document.getElementById("firstrun").hidden,
          seen: localStorage.getItem("mrl-default-seen"),
        }))
        .then((r) => r.ok);
    assert.deepEqual(await notice(), { shown: true, seen: null });
    // Heard after the page's own handler, which subscribed first.
    await run.driver.run(() =>
      window.__VESKAR__.event.listen("default-app", (e) => (window.__e2eDefaultApp = e.payload)),
    );
    await run.driver.run(() => document.querySelector("#firstrun a").click());
    assert.equal(await waitFor(async () => (await run.driver.run(() => window.__e2eDefaultApp)).ok === false), true);
    // The shell's message says it failed and why; the notice stays, also for the next start.
    assert.equal(await waitFor(() => windowMapState("Default apps") === "IsViewable", 10000), true);
    execFileSync("import", ["-window", "root", join(results, "desktop-default-apps-failed.png")]);
    execFileSync(closer, ["Default apps"]);
    assert.equal(await waitFor(() => windowMapState("Default apps") !== "IsViewable", 5000), true);
    assert.deepEqual(await notice(), { shown: true, seen: null });
    await run.driver.refresh();
    assert.ok(await waitFor(async () => (await state(run.driver))?.view === "intro"));
    assert.deepEqual(await notice(), { shown: true, seen: null });
    await run.driver.run(() => document.getElementById("fr-dismiss").click());
    assert.deepEqual(await notice(), { shown: false, seen: "1" });
    await run.driver.refresh();
    assert.ok(await waitFor(async () => (await state(run.driver))?.view === "intro"));
    assert.deepEqual(await notice(), { shown: false, seen: "1" });
  });

  it("confirms a shared report in the page, with the page's own dialog when the clipboard refuses", async () => {
    assert.equal(await launch(["sample.zip"], dir), 0);
    assert.ok(await verdictOf(run.driver, "sample.zip"));
    await userClick(run.driver, "#share");
    const status = await waitFor(async () => {
      const r = await run.driver.run(() => {
        const line = document.getElementById("status");
        const box = line.getBoundingClientRect();
        return line.hidden ? null : { text: line.textContent, inView: box.top >= 0 && box.bottom <= innerHeight };
      });
      return r.ok;
    });
    assert.deepEqual(status, { text: "Report link copied to the clipboard.", inView: true });
    // A refused clipboard: the link in the page's dialog, selected; the web view's own prompt
    // would leave the driver facing an open script dialog.
    await run.driver.run(() => {
      navigator.clipboard.writeText = () => Promise.reject(new Error("refused"));
    });
    await userClick(run.driver, "#share");
    await waitFor(async () => (await run.driver.run(() => document.getElementById("link-dialog").open)).ok);
    const dialog = await run.driver.run(() => {
      const field = document.getElementById("link-field");
      return {
        open: document.getElementById("link-dialog").open,
        link: field.value,
        selected: field.selectionEnd - field.selectionStart === field.value.length,
        text: document.getElementById("link-text").textContent,
      };
    });
    assert.equal(dialog.ok?.open, true, JSON.stringify(dialog));
    assert.match(dialog.ok.link, /^https:\/\/[^/]+\/#r=[A-Za-z0-9_-]+$/);
    assert.equal(dialog.ok.selected, true);
    assert.equal(dialog.ok.text, "Copy this link to share the safety report:");
    await run.driver.run(() => document.getElementById("link-close").click());
    assert.equal((await run.driver.run(() => document.getElementById("link-dialog").open)).ok, false);
  });

  it("withdraws a closed or replaced archive's ranged address and read grant, on both servers", async () => {
    await run.driver.run(() => {
      window.__e2eFetched = [];
      const fetch = window.fetch;
      window.fetch = (url, options) => (window.__e2eFetched.push(String(url)), fetch(url, options));
      window.__e2eEvents = [];
      return window.__VESKAR__.event.listen("open-file", (e) => window.__e2eEvents.push(e.payload));
    });
    const addressOf = async (name) => {
      const r = await run.driver.run(() => window.__e2eFetched);
      const url = r.ok.findLast((u) => /\/\.ranged\/[0-9a-f]{32}$/.test(u));
      assert.ok(url, `no ranged address fetched for ${name}`);
      return url;
    };
    // Both forms of one address: the loopback server's, and the private origin's.
    const answers = (url) =>
      run.driver
        .run(async (u) => {
          const token = u.slice(u.lastIndexOf("/.ranged/"));
          const ask = (address) =>
            fetch(address, { headers: { Range: "bytes=0-3" }, cache: "no-store" }).then(
              (r) => r.status,
              () => "refused",
            );
          return [await ask(u), await ask(`veskar://localhost${token}`)];
        }, url)
        .then((r) => r.ok);
    const readable = (path) =>
      run.driver
        .run(
          (p) =>
            window.__VESKAR__.fs.readFile(p).then(
              () => "read",
              (e) => e.message,
            ),
          path,
        )
        .then((r) => r.ok);

    assert.equal(await launch(["sample.zip"], dir), 0);
    assert.ok(await verdictOf(run.driver, "sample.zip"));
    const first = await addressOf("sample.zip");
    assert.deepEqual(await answers(first), [206, 206]);
    assert.equal(await launch(["other.zip"], dir), 0);
    assert.ok(await verdictOf(run.driver, "other.zip"));
    const second = await addressOf("other.zip");
    assert.notEqual(second, first);
    // Replaced: the first archive's address is gone, the shown one's still answers.
    assert.deepEqual(
      await waitFor(async () => ((await answers(first))?.[0] === 404 ? answers(first) : null)),
      [404, 404],
    );
    assert.deepEqual(await answers(second), [206, 206]);
    // Closed ("Open another archive"): gone too, and neither file can be read through the page.
    await run.driver.run(() => document.getElementById("reset").click());
    assert.deepEqual(
      await waitFor(async () => ((await answers(second))?.[0] === 404 ? answers(second) : null)),
      [404, 404],
    );
    const events = (await run.driver.run(() => window.__e2eEvents)).ok;
    assert.deepEqual(events, [join(dir, "sample.zip"), join(dir, "other.zip")]);
    for (const path of events) assert.match(await readable(path), /forbidden path/, path);
  });
});

describe("a second launch that hands over a large folder", () => {
  let dir;
  let run;
  const files = 50000;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "veskar-large-folder-"));
    makeSample(dir);
    for (let f = 0; f < files / 1000; f++) {
      const folder = join(dir, "large", `f${f}`);
      mkdirSync(folder, { recursive: true });
      for (let i = 0; i < 1000; i++) writeFileSync(join(folder, `${i}.txt`), "");
    }
    run = await startDriven([], dir);
    await waitFor(async () => (await state(run.driver))?.view === "intro");
  });

  after(async () => {
    if (run) await stopDriven(run);
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it("keeps the window answering while the folder is walked, confirms at once, and keeps launch order", async () => {
    await run.driver.run(async () => {
      window.__e2eLaunches = [];
      const note = (name) => (e) =>
        window.__e2eLaunches.push(name === "open-file" ? e.payload : `${e.payload.length} files`);
      await window.__VESKAR__.event.listen("compress-files", note("compress-files"));
      await window.__VESKAR__.event.listen("open-file", note("open-file"));
    });
    const timed = (args) => {
      const start = Date.now();
      return launch(args, dir).then((code) => ({ code, ms: Date.now() - start }));
    };
    const second = timed(["--compress", "large"]);
    // Launched while the walk may still run: its file must not overtake the folder.
    const third = second.then(() => timed(["sample.zip"]));
    // Round trips of a script call until the folder's event reaches the page; one answered after
    // it arrived says nothing of the walk.
    const roundTrips = [];
    for (const end = Date.now() + 120000; Date.now() < end;) {
      const start = Date.now();
      const r = await run.driver.run(() => window.__e2eLaunches.length);
      if (r.ok > 0) break;
      roundTrips.push(Date.now() - start);
    }
    for (const launched of [await second, await third]) assert.equal(launched.code, 0);
    assert.ok((await second).ms < 500, `the second launch took ${(await second).ms} ms to end`);
    assert.ok((await third).ms < 500, `the third launch took ${(await third).ms} ms to end`);
    const slowest = Math.max(...roundTrips);
    assert.ok(slowest < 200, `a script call took ${slowest} ms while the folder was handed over`);
    const launches = await waitFor(async () => {
      const r = await run.driver.run(() => window.__e2eLaunches);
      return r.ok?.length === 2 ? r.ok : null;
    });
    assert.deepEqual(launches, [`${files} files`, join(dir, "sample.zip")]);
  });
});
