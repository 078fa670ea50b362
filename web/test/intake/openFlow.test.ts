// @vitest-environment happy-dom
// The open flow's state rules with an engine whose answers the test releases one by one: a failed
// open keeps the archive open before whole, overlapping opens install only the latest, and a
// reset supersedes an open still running. The archives are the real demo files.
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openArchive, resetApp, useEngine } from "../../src/intake/openFlow";
import { loadPageBody } from "../helpers/pageDom";
import { installViews } from "../../src/viewTable";
import type { EntryRef, OpenSession } from "../../src/engine/contract";
import { pageState } from "../../src/page/state";
import { EngineEntryType } from "../../src/engine/entry";
import { judgeListing, type VerdictContext } from "../../src/engine/verdict";

let demos: string;
beforeAll(async () => {
  demos = mkdtempSync(join(tmpdir(), "veskar-demos-"));
  await promisify(execFile)("python3", [
    join(__dirname, "..", "..", "scripts", "make-static-files.py"),
    demos,
    "--demos-only",
  ]);
  loadPageBody();
}, 60_000);

const demo = (file: string, name: string) =>
  new File([readFileSync(join(demos, file))], name, { type: "application/zip" });

interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (error: Error) => void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: Error) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

/** A session whose listing waits until the test releases it. */
class HeldSession implements OpenSession {
  closed = false;
  readonly listing = deferred<readonly EntryRef[]>();
  constructor(readonly name: string) {}
  hasEncryptedData = async () => false;
  usePassword = async () => undefined;
  getFilesArray = () => this.listing.promise;
  streamEntries = () => ({ next: async () => null, cancel: async () => undefined });
  getEntries = async () =>
    (await this.listing.promise).map((ref, index) => ({
      path: (ref.path ?? "") + ref.file.name,
      fileName: ref.file.name,
      size: 1,
      type: EngineEntryType.FILE,
      index,
    }));
  judge = async (context: VerdictContext) => {
    const [refs, entries] = await Promise.all([this.listing.promise, this.getEntries()]);
    return { entries, refs, verdict: judgeListing(entries, context) };
  };
  close = () => {
    this.closed = true;
  };
  release(...paths: string[]) {
    this.listing.resolve(
      paths.map((path, index) => {
        const slash = path.lastIndexOf("/");
        return {
          path: path.slice(0, slash + 1),
          file: { name: path.slice(slash + 1), size: 1, index, extract: async () => new Blob() },
        };
      }),
    );
  }
}

const sessions: HeldSession[] = [];
const opened = async (count: number) => {
  for (let i = 0; i < 100 && sessions.length < count; i++) await new Promise((r) => setTimeout(r, 5));
  expect(sessions.length).toBe(count);
  return sessions[count - 1];
};
const settle = () => new Promise((r) => setTimeout(r, 20));

beforeEach(() => {
  installViews();
  sessions.length = 0;
  useEngine({
    open: async (file) => {
      const session = new HeldSession((file as File).name);
      sessions.push(session);
      return session;
    },
  });
  resetApp();
});

describe("open flow state", () => {
  it("installs a repaired open whole: items, summary, name, session and repair state", async () => {
    const open = openArchive(demo("sample-names-ko.zip", "Jeju-2026-old.zip"));
    (await opened(1)).release("제주여행/사진/바다.png", "제주여행/일정표.txt", "제주여행/영수증 모음.txt");
    await open;
    expect(pageState.currentArchiveName).toBe("Jeju-2026-old.zip");
    expect(pageState.currentItems.map((i) => i.entry.rawPath)).toHaveLength(3);
    expect(pageState.currentSession).toBe(sessions[0]);
    expect(pageState.repairState?.encoding).toBe("euc-kr");
    expect(document.getElementById("result")!.hidden).toBe(false);
  });

  it("a failed open leaves the archive open before, its session and its repair state", async () => {
    const first = openArchive(demo("sample-names-ko.zip", "Jeju-2026-old.zip"));
    (await opened(1)).release("제주여행/일정표.txt");
    await first;
    const before = { ...pageState };
    const repairBefore = pageState.repairState;

    const failing = openArchive(demo("sample.zip", "Jeju-Trip-2026.zip"));
    (await opened(2)).listing.reject(new Error("Unrecognized archive format"));
    await failing;

    expect({ ...pageState }).toEqual(before);
    expect(pageState.repairState).toBe(repairBefore);
    expect(sessions[0].closed).toBe(false);
    expect(sessions[1].closed).toBe(true);
    expect(document.getElementById("error")!.textContent).toBe(
      "Couldn't open “Jeju-Trip-2026.zip”: it isn't an archive, or not in a format Veskar reads.",
    );
    expect(document.getElementById("result")!.hidden).toBe(false);
  });

  it.each([
    ["the later finishes first", [1, 0]],
    ["the earlier finishes first", [0, 1]],
  ])("two overlapping opens install only the later one (%s)", async (_name, order) => {
    const early = openArchive(demo("sample-names-ko.zip", "Jeju-2026-old.zip"));
    await opened(1);
    const late = openArchive(demo("sample.zip", "Jeju-Trip-2026.zip"));
    await opened(2);
    const paths = [["제주여행/일정표.txt"], ["Jeju-Trip-2026/notes.txt", "../../Windows/System32/evil.dll"]];
    for (const index of order) {
      sessions[index].release(...paths[index]);
      await settle();
    }
    await Promise.all([early, late]);
    expect(pageState.currentArchiveName).toBe("Jeju-Trip-2026.zip");
    expect(pageState.currentItems.map((i) => i.entry.rawPath)).toEqual(paths[1]);
    expect(pageState.currentItems.map((i) => i.blocked)).toEqual([false, true]);
    expect(pageState.currentSession).toBe(sessions[1]);
    expect(sessions[0].closed).toBe(true);
    // the names of sample.zip are flagged UTF-8: no repair belongs to the open archive
    expect(pageState.repairState).toBeNull();
  });

  it("a reset supersedes an open still running, which closes its own session", async () => {
    const open = openArchive(demo("sample.zip", "Jeju-Trip-2026.zip"));
    const session = await opened(1);
    resetApp();
    session.release("Jeju-Trip-2026/notes.txt");
    await open;
    expect(session.closed).toBe(true);
    expect(pageState.currentSummary).toBeNull();
    expect(pageState.currentSession).toBeNull();
    expect(document.getElementById("intro")!.hidden).toBe(false);
  });
});
