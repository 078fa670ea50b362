// The window's folder picker under Xvfb: extraction to a folder, the folder handles themselves,
// compress mode's folder choice and share links. The chooser is answered by the test through
// VESKAR_TEST_FOLDER_ANSWER (honoured only with VESKAR_AUTOMATION=1).
import { describe, it, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { createHash } from "node:crypto";
import {
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  rmSync,
  statSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join, relative, resolve } from "node:path";
import { WebDriver, freePort, sleep, waitFor } from "./webdriver.mjs";

const repo = resolve(import.meta.dirname, "../../..");
const bin = process.env.VESKAR_BIN ?? join(repo, "build/native/veskar");
const results = process.env.VESKAR_RESULTS ?? join(repo, "build/test-results");
const siteOrigin = JSON.parse(readFileSync(join(repo, "web/site.settings.json"), "utf8")).siteOrigin;

/** Every regular file below `root` as relative path → bytes. */
function filesBelow(root) {
  const out = new Map();
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      const st = statSync(path, { throwIfNoEntry: false });
      if (st?.isDirectory()) walk(path);
      else if (st?.isFile()) out.set(relative(root, path), readFileSync(path));
    }
  };
  walk(root);
  return out;
}

/** The processes below `pid` (the web view's helpers). */
function descendants(pid) {
  const children = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "latin1");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      children.set(parent, [...(children.get(parent) ?? []), Number(entry)]);
    } catch {
      // gone meanwhile
    }
  }
  const out = [];
  const walk = (p) => {
    for (const child of children.get(p) ?? []) {
      out.push(child);
      walk(child);
    }
  };
  walk(pid);
  return out;
}

describe("folder picker in the window", () => {
  let dir;
  let app;
  let driver;
  let output = "";
  const answerFile = () => join(dir, "folder-answer.txt");
  const answer = (path) => writeFileSync(answerFile(), path ? `${path}\n` : "");

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "veskar-folder-"));
    copyFileSync(join(repo, "web/dist/sample.zip"), join(dir, "sample.zip"));
    mkdirSync(join(dir, "photos", "2024"), { recursive: true });
    writeFileSync(join(dir, "photos", "a.jpg"), "a");
    writeFileSync(join(dir, "photos", "2024", "b.jpg"), "b");
    answer("");
    const inspector = await freePort();
    app = spawn(bin, [], {
      cwd: dir,
      env: {
        ...process.env,
        VESKAR_AUTOMATION: "1",
        VESKAR_TEST_FOLDER_ANSWER: answerFile(),
        WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}`,
      },
      stdio: ["ignore", "pipe", "pipe"],
    });
    app.stdout.on("data", (d) => (output += d));
    app.stderr.on("data", (d) => (output += d));
    driver = await WebDriver.attach(inspector);
    assert.ok(await waitFor(async () => (await driver.run(() => !!document.getElementById("sample"))).ok), "no page");
  });

  after(async () => {
    await driver?.close();
    app?.kill("SIGTERM");
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const statusText = async () => (await driver.run(() => document.getElementById("status")?.textContent ?? "")).ok;

  async function openSample() {
    await driver.run(() => document.getElementById("sample").click());
    const listed = await waitFor(async () => {
      const r = await driver.run(
        () => !document.getElementById("result").hidden && document.getElementById("list").textContent,
      );
      return r.ok?.includes?.("beach.png") || null;
    });
    assert.ok(listed, "the sample did not open");
  }

  it("offers the folder picker only in pages of the private origin", async () => {
    const r = await driver.run(() => ({ picker: typeof window.showDirectoryPicker, origin: location.origin }));
    assert.deepEqual(r.ok, { picker: "function", origin: "veskar://localhost" });
  });

  it("extracts the safe entries as bsdtar does, replacing nothing, also a file made between the check and the create", async () => {
    await openSample();
    const blocked = (
      await driver.run(() =>
        [...document.querySelectorAll("#list tr")]
          .filter((row) => row.querySelector(".tag.danger"))
          .map((row) => row.querySelector(".name")?.textContent ?? ""),
      )
    ).ok;
    assert.ok(blocked.length >= 1, "the sample blocks nothing");

    const out = join(dir, "out");
    mkdirSync(join(out, "Jeju-Trip-2026"), { recursive: true });
    writeFileSync(join(out, "Jeju-Trip-2026", "notes.txt"), "mine");
    answer(out);
    // Pause the writer right before it creates notes.txt: its name test has passed by then.
    await driver.run(async () => {
      const proto = Object.getPrototypeOf(await window.showDirectoryPicker({ mode: "read" }));
      const original = proto.getFileHandle;
      proto.getFileHandle = async function (name, options) {
        if (options?.create && name === "notes.txt" && !window.__raced) {
          window.__raced = true;
          await new Promise((go) => (window.__raceGo = go));
        }
        return original.call(this, name, options);
      };
      // Small files go many to a call: the same pause, with the files before notes.txt written.
      const batch = proto.writeNewFiles;
      proto.writeNewFiles = async function (files) {
        const at = files.findIndex((file) => file.name === "notes.txt");
        if (at < 0 || window.__raced) return batch.call(this, files);
        window.__raced = true;
        const before = await batch.call(this, files.slice(0, at));
        await new Promise((go) => (window.__raceGo = go));
        return before.concat(await batch.call(this, files.slice(at)));
      };
    });
    await driver.run(() => document.getElementById("extract").click());
    assert.ok(
      await waitFor(async () => (await driver.run(() => typeof window.__raceGo === "function")).ok),
      "no create of notes.txt",
    );
    // Another program takes the name now, in the folder the writer is filling (the entries before
    // notes.txt may still be on their way: several files are written at once).
    const filling = await waitFor(async () => [...filesBelow(out).keys()].find((p) => p.includes("photos/")) ?? null);
    assert.ok(filling, "nothing written before notes.txt");
    const racedFolder = join(out, filling.slice(0, filling.indexOf("photos/")));
    writeFileSync(join(racedFolder, "notes.txt"), "the other writer");
    await driver.run(() => window.__raceGo());
    const done = await waitFor(async () => ((await statusText())?.startsWith("Extracted") ? statusText() : null));
    await driver.run(() => document.getElementById("status").scrollIntoView({ block: "center" }));
    await sleep(700); // a screenshot right after drawing can show a stale frame
    execFileSync("import", ["-window", "root", join(results, "desktop-extracted.png")]);

    const reference = join(dir, "reference");
    mkdirSync(reference);
    try {
      execFileSync("bsdtar", ["-xf", join(dir, "sample.zip"), "-C", reference], { stdio: "ignore" });
    } catch {
      // bsdtar refuses the climbing entry and says so in its exit code; the rest is written.
    }
    const expected = filesBelow(reference);
    for (const path of [...expected.keys()]) {
      if (blocked.some((name) => path.endsWith(name.replace(/^.*\//, "")))) expected.delete(path);
    }
    const got = filesBelow(out);
    assert.equal(got.get("Jeju-Trip-2026/notes.txt")?.toString(), "mine", "an existing file was replaced");
    assert.equal(
      readFileSync(join(racedFolder, "notes.txt"), "utf8"),
      "the other writer",
      "the racer's file was replaced",
    );
    const base = relative(out, racedFolder).replace(/Jeju-Trip-2026\/?$/, "");
    assert.ok(base && base !== "Jeju-Trip-2026/", `extracted into ${base}`);
    const written = new Map(
      [...got].filter(([p]) => p.startsWith(base)).map(([p, bytes]) => [p.slice(base.length), bytes]),
    );
    const renamedNotes = written.get("Jeju-Trip-2026/notes (2).txt");
    written.delete("Jeju-Trip-2026/notes.txt");
    written.delete("Jeju-Trip-2026/notes (2).txt");
    assert.deepEqual(
      renamedNotes,
      expected.get("Jeju-Trip-2026/notes.txt"),
      "the raced entry is not under the next name",
    );
    expected.delete("Jeju-Trip-2026/notes.txt");
    assert.deepEqual([...written.keys()].sort(), [...expected.keys()].sort());
    for (const [path, bytes] of expected) assert.ok(bytes.equals(written.get(path)), `${path} differs from bsdtar's`);
    const unsafe = `unsafe item${blocked.length === 1 ? "" : "s"}`;
    assert.equal(done, `Extracted ${expected.size + 1} files. Skipped ${blocked.length} ${unsafe}.`);
    assert.ok(
      !existsSync(join(dir, "Windows")) && !existsSync(join(out, "..", "Windows")),
      "a climbing entry was written",
    );
  });

  it("writes nothing when the chooser is cancelled", async () => {
    const before = await statusText();
    answer("");
    await driver.run(() => document.getElementById("extract").click());
    const picked = await driver.run(() =>
      window.showDirectoryPicker().then(
        () => "picked",
        (e) => e.name,
      ),
    );
    assert.equal(picked.ok, "AbortError");
    assert.equal(await statusText(), before);
  });

  it("keeps every write inside the chosen folder, through its handles only", async () => {
    const chosen = join(dir, "chosen");
    const outside = join(dir, "outside");
    mkdirSync(chosen);
    mkdirSync(outside);
    writeFileSync(join(chosen, "existing.txt"), "mine");
    writeFileSync(join(outside, "secret.txt"), "keep");
    symlinkSync(outside, join(chosen, "link"));
    symlinkSync(join(outside, "secret.txt"), join(chosen, "secret.txt"));
    execFileSync("mkfifo", [join(chosen, "fifo")]);
    answer(chosen);
    // Started here and polled below: a busy machine may take longer than one script call may.
    await driver.run(() => {
      window.__handles = (async () => {
        const root = await window.showDirectoryPicker({ mode: "readwrite" });
        const outcome = (promise) =>
          promise.then(
            () => "ok",
            (e) => e.name,
          );
        const refusals = {
          climb: await outcome(root.getFileHandle("../escape.txt", { create: true })),
          slash: await outcome(root.getDirectoryHandle("a/b", { create: true })),
          existing: await outcome(root.getFileHandle("existing.txt", { create: true })),
          existingStream: await outcome(root.getFileHandle("existing.txt").then((h) => h.createWritable())),
          existingRemove: await outcome(root.removeEntry("existing.txt")),
          linkFolder: await outcome(root.getDirectoryHandle("link", { create: true })),
          linkFile: await outcome(root.getFileHandle("secret.txt", { create: true })),
          fifo: await outcome(root.getFileHandle("fifo")),
          missing: await outcome(root.getFileHandle("missing.txt")),
        };
        // Many chunks of every kind the writer may hand over, far past one call's size.
        const sub = await root.getDirectoryHandle("deep", { create: true });
        const file = await sub.getFileHandle("big.bin", { create: true });
        const stream = await file.createWritable();
        const chunk = new Uint8Array(1 << 20);
        for (let i = 0; i < 6; i++) {
          chunk.fill(i);
          await stream.write(chunk);
        }
        await stream.write(new Uint8Array(3000).fill(7).buffer);
        await stream.write(new DataView(new Uint8Array([1, 2, 3]).buffer));
        await stream.write(new Blob([new Uint8Array(9 << 20).fill(9)]));
        await stream.write("tail");
        await stream.close();
        const size = (await file.getFile()).size;
        const aborted = await (await root.getFileHandle("aborted.bin", { create: true })).createWritable();
        await aborted.write(new Uint8Array(10));
        await aborted.abort();
        const listed = [];
        for await (const [name, handle] of root.entries()) listed.push(`${name}:${handle.kind}`);
        return { refusals, size, listed: listed.sort() };
      })().then(
        (ok) => ({ ok }),
        (e) => ({ error: `${e.name}: ${e.message}` }),
      );
    });
    const r = await waitFor(
      async () => {
        const got = await driver.run(async () => (await Promise.race([window.__handles, null])) ?? null);
        return got.ok;
      },
      180000,
      500,
    );
    assert.deepEqual(
      r.ok?.refusals,
      {
        climb: "TypeError",
        slash: "TypeError",
        existing: "NoModificationAllowedError",
        existingStream: "NoModificationAllowedError",
        existingRemove: "NoModificationAllowedError",
        linkFolder: "TypeMismatchError",
        linkFile: "TypeMismatchError",
        fifo: "TypeMismatchError",
        missing: "NotFoundError",
      },
      r?.error,
    );
    const expected = createHash("sha256");
    for (let i = 0; i < 6; i++) expected.update(Buffer.alloc(1 << 20, i));
    expected
      .update(Buffer.alloc(3000, 7))
      .update(Buffer.from([1, 2, 3]))
      .update(Buffer.alloc(9 << 20, 9))
      .update("tail");
    const big = readFileSync(join(chosen, "deep", "big.bin"));
    assert.equal(r.ok.size, big.length);
    assert.equal(createHash("sha256").update(big).digest("hex"), expected.digest("hex"));
    assert.ok(!existsSync(join(chosen, "aborted.bin")), "an aborted new file stays");
    assert.deepEqual(r.ok.listed, ["deep:directory", "existing.txt:file"]);
    // Only new files were made, and none is left behind under a temporary name.
    assert.deepEqual(readdirSync(chosen).sort(), ["deep", "existing.txt", "fifo", "link", "secret.txt"]);
    assert.deepEqual(readdirSync(join(chosen, "deep")), ["big.bin"]);
    assert.equal(readFileSync(join(chosen, "existing.txt"), "utf8"), "mine");
    assert.deepEqual(readdirSync(outside), ["secret.txt"]);
    assert.equal(readFileSync(join(outside, "secret.txt"), "utf8"), "keep");
    assert.ok(!existsSync(join(dir, "escape.txt")));
  });

  it("writes through the web process's extension, which only the private origin's top frame reaches", async () => {
    const chosen = join(dir, "in-place");
    mkdirSync(chosen);
    answer(chosen);
    const r = await driver.run(async () => {
      const root = await window.showDirectoryPicker({ mode: "readwrite" });
      const stream = await (await root.getFileHandle("a.txt", { create: true })).createWritable();
      await stream.write("in place");
      await stream.close();
      // A frame of the same origin is no top frame: neither the function nor the picker.
      const frame = document.createElement("iframe");
      frame.src = "/index.html";
      const loaded = new Promise((go) => frame.addEventListener("load", go, { once: true }));
      document.body.append(frame);
      await loaded;
      const inner = frame.contentWindow;
      const seen = {
        top: typeof window.__VESKAR_FOLDER__,
        frame: typeof inner.__VESKAR_FOLDER__,
        framePicker: typeof inner.showDirectoryPicker,
      };
      frame.remove();
      return seen;
    });
    assert.deepEqual(r.ok, { top: "undefined", frame: "undefined", framePicker: "undefined" });
    assert.equal(readFileSync(join(chosen, "a.txt"), "utf8"), "in place");
    // The chosen folder is held open by the web process, not by the shell.
    const holds = (pid) => {
      try {
        return readdirSync(`/proc/${pid}/fd`).some((fd) => {
          try {
            return readlinkSync(`/proc/${pid}/fd/${fd}`) === chosen;
          } catch {
            return false;
          }
        });
      } catch {
        return false;
      }
    };
    const webProcesses = descendants(app.pid).filter((pid) =>
      /WebKitWebProcess/.test(readFileSync(`/proc/${pid}/cmdline`, "latin1")),
    );
    assert.ok(webProcesses.some(holds), "no web process holds the chosen folder");
    assert.ok(!holds(app.pid), "the shell holds the chosen folder");
  });

  it("copies large stored entries straight from the archive as bsdtar writes them, and keeps none that fails its CRC", async () => {
    const archive = join(dir, "stored.zip");
    // Two stored entries past the size that is copied in place, one with a byte flipped in its data.
    execFileSync("/usr/bin/python3", [
      "-c",
      `
import random, sys, zipfile
r = random.Random(7)
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED) as z:
    z.writestr("big/whole.bin", r.randbytes(3 << 20))
    z.writestr("big/damaged.bin", r.randbytes(2 << 20))
    z.writestr("notes.txt", "small and deflated\\n" * 50, compress_type=zipfile.ZIP_DEFLATED)
    info = z.getinfo("big/damaged.bin")
with open(sys.argv[1], "r+b") as f:
    f.seek(info.header_offset + 26)
    n, m = int.from_bytes(f.read(2), "little"), int.from_bytes(f.read(2), "little")
    at = info.header_offset + 30 + n + m + 1000
    f.seek(at)
    b = f.read(1)[0]
    f.seek(at)
    f.write(bytes([b ^ 1]))
`,
      archive,
    ]);
    await new Promise((r) => spawn(bin, [archive], { cwd: dir, stdio: "ignore" }).on("exit", r));
    const listed = await waitFor(async () => {
      const text = (await driver.run(() => document.getElementById("list")?.textContent ?? "")).ok ?? "";
      return text.includes("whole.bin") || null;
    });
    assert.ok(listed, "the archive did not open");
    const out = join(dir, "out-stored");
    mkdirSync(out);
    answer(out);
    // Counts the copies the folder layer makes, on the prototype of its files' streams.
    const copies = await driver.run(async () => {
      const folder = await window.showDirectoryPicker({ mode: "readwrite" });
      const probe = await (await folder.getFileHandle("probe", { create: true })).createWritable();
      const proto = Object.getPrototypeOf(probe);
      await probe.abort();
      const copy = proto.copyFromArchive;
      window.__copied = 0;
      proto.copyFromArchive = function (...args) {
        window.__copied += args[2];
        return copy.apply(this, args);
      };
      return typeof copy;
    });
    assert.equal(copies.ok, "function");
    await driver.run(() => {
      document.getElementById("status").textContent = "";
      document.getElementById("extract").click();
    });
    const done = await waitFor(async () => ((await statusText())?.startsWith("Extracted") ? statusText() : null));
    assert.match(done, /^Extracted 2 files\..*1 file could not be extracted/s);
    const failed = (await driver.run(() => document.getElementById("failed-list").textContent)).ok;
    assert.equal(failed, "big/damaged.bin — Its data is damaged: it failed the archive's check.");
    await driver.run(() => document.getElementById("status").scrollIntoView({ block: "center" }));
    await sleep(700); // a screenshot right after drawing can show a stale frame
    execFileSync("import", ["-window", "root", join(results, "desktop-stored-copied.png")]);
    assert.equal((await driver.run(() => window.__copied)).ok, (3 << 20) + (2 << 20), "not copied in place");

    const reference = join(dir, "reference-stored");
    mkdirSync(reference);
    try {
      execFileSync("bsdtar", ["-xf", archive, "-C", reference], { stdio: "ignore" });
    } catch {
      // bsdtar fails the damaged entry and says so in its exit code
    }
    const got = filesBelow(out);
    const base = [...got.keys()].find((p) => p.endsWith("notes.txt")).replace(/notes\.txt$/, "");
    assert.deepEqual([...got.keys()].sort(), [`${base}big/whole.bin`, `${base}notes.txt`]);
    for (const path of ["big/whole.bin", "notes.txt"])
      assert.ok(got.get(base + path).equals(readFileSync(join(reference, path))), `${path} differs from bsdtar's`);
  });

  it("adds a chosen folder's files in compress mode under their relative names", async () => {
    answer(join(dir, "photos"));
    await driver.run(() => {
      document.getElementById("reset")?.click();
      document.getElementById("mode-compress").click();
      document.getElementById("cpickdir").click();
    });
    const rows = await waitFor(async () => {
      const r = await driver.run(() =>
        [...document.querySelectorAll("#clist li span:first-child")].map((s) => s.textContent),
      );
      return r.ok?.length >= 2 ? r.ok : null;
    });
    assert.deepEqual([...rows].sort(), ["photos/2024/b.jpg", "photos/a.jpg"]);
  });

  it("makes share links that point at the public site, where the report view opens them", async () => {
    await openSample();
    const link = await driver.run(async () => {
      let copied = null;
      Object.defineProperty(navigator, "share", { value: undefined, configurable: true });
      Object.defineProperty(navigator, "clipboard", {
        value: { writeText: async (text) => void (copied = text) },
        configurable: true,
      });
      document.getElementById("share").click();
      for (let i = 0; i < 100 && copied === null; i++) await new Promise((r) => setTimeout(r, 50));
      return copied;
    });
    assert.ok(link.ok?.startsWith(`${siteOrigin}/#r=`), `link: ${link.ok}`);
    // The fragment is what the site's page reads: the same page shows it as a shared report.
    await driver.run(
      (fragment) => {
        location.hash = fragment;
      },
      link.ok.slice(link.ok.indexOf("#")),
    );
    const shown = await waitFor(async () => {
      const r = await driver.run(
        () => !document.getElementById("report").hidden && document.getElementById("report-card").textContent,
      );
      return r.ok || null;
    });
    assert.ok(shown, "the report view did not open");
  });

  it("reports no content-security-policy violation", () => {
    assert.deepEqual(
      output.split("\n").filter((l) => /Content Security Policy|Refused to/.test(l)),
      [],
    );
  });
});

describe("a window ended in the middle of an extraction", () => {
  let dir;
  let app;
  let driver;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), "veskar-ended-"));
    // One large stored entry, so the window is surely inside it when it ends.
    execFileSync("python3", [
      "-c",
      `
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED) as z:
    z.writestr("small.txt", "whole")
    with z.open("movie.mp4", "w") as f:
        for _ in range(600):
            f.write(os.urandom(1 << 20))
`,
      join(dir, "movie.zip"),
    ]);
    writeFileSync(join(dir, "folder-answer.txt"), `${join(dir, "out")}\n`);
    mkdirSync(join(dir, "out"));
    const inspector = await freePort();
    app = spawn(bin, [], {
      cwd: dir,
      env: {
        ...process.env,
        VESKAR_AUTOMATION: "1",
        VESKAR_TEST_FOLDER_ANSWER: join(dir, "folder-answer.txt"),
        WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}`,
      },
      stdio: "ignore",
    });
    driver = await WebDriver.attach(inspector);
    assert.ok(await waitFor(async () => (await driver.run(() => !!document.getElementById("security"))).ok), "no page");
  });

  after(async () => {
    await driver?.close().catch(() => undefined);
    app?.kill("SIGKILL");
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it("leaves no partial file under the entry's name", async () => {
    await new Promise((r) => spawn(bin, [join(dir, "movie.zip")], { cwd: dir, stdio: "ignore" }).on("exit", r));
    assert.ok(
      await waitFor(async () => (await driver.run(() => !!document.querySelector("#security .badge"))).ok, 60000, 100),
      "the archive did not open",
    );
    const webProcesses = descendants(app.pid).filter((pid) =>
      /WebKitWebProcess/.test(readFileSync(`/proc/${pid}/cmdline`, "latin1")),
    );
    // Writing: the web process holds an unnamed file (or a temporary one) in the output folder.
    const writing = () =>
      webProcesses.some((pid) => {
        try {
          return readdirSync(`/proc/${pid}/fd`).some((fd) => {
            try {
              const target = readlinkSync(`/proc/${pid}/fd/${fd}`);
              return target.startsWith(join(dir, "out")) && /\(deleted\)$|\.part$/.test(target);
            } catch {
              return false;
            }
          });
        } catch {
          return false;
        }
      }) || null;
    await driver.run(() => document.getElementById("extract").click());
    assert.ok(await waitFor(writing, 60000, 20), "the window never started writing the large entry");
    // Ended as by a crash or the session's end: no chance to clean up.
    for (const pid of [...webProcesses, app.pid]) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // gone already
      }
    }
    await sleep(500);
    const left = [...filesBelow(join(dir, "out")).keys()];
    assert.ok(!left.some((path) => path.endsWith("movie.mp4")), `a partial movie.mp4 was left: ${left}`);
    assert.ok(
      left.every((path) => path.endsWith("small.txt")),
      `left behind: ${left}`,
    );
  });
});
