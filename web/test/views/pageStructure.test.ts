// @vitest-environment happy-dom
// The shipped page: the marks the localisation fills, unique ids, the style policy's demands
// (one nonce-carrying style element, no style attributes, no inline script) and the views.
import { beforeAll, describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";

// The keys of the marked elements, region by region in page order.
const markedKeysInOrder = [
  "signbar land.dl.nav clients.nav bench.link lang.beta firstrun.title firstrun.body firstrun.set",
  "firstrun.dismiss app.tagline app.privacy mode.inspect compress.nav drop.title drop.formats",
  "drop.choose drop.sample drop.sampleNames compress.drop compress.pick compress.pickFolder",
  "compress.make compress.clear compress.local hero.trust1 hero.trust3 hero.trust4 cap.zip.t",
  "cap.zip.b cap.unzip.t cap.unzip.b cap.default.t cap.default.b adv.eyebrow adv.title adv.sub",
  "adv.1.t adv.1.b adv.2.t adv.2.b adv.3.t adv.3.b adv.4.t adv.4.b act.extract act.reset",
  "share.button share.includeName list.title list.filterLabel land.stats.toolsLabel",
  "land.stats.benchLabel land.stats.langsLabel land.stats.uploadsLabel land.f1.title land.f1.body",
  "land.f2.title land.f2.body land.f3.title land.f3.body land.f5.title land.f5.body land.f6.title",
  "land.f6.body land.f4.title land.f4.body land.bench.cta land.cap.title land.cap.open.t",
  "land.cap.open.b land.cap.share.t land.cap.share.b land.cap.recover.t land.cap.recover.b",
  "land.cap.manage.t land.cap.manage.b hook.eyebrow hook.title hook.sub hook.s1 hook.s2 hook.s3",
  "hook.cta hook.note land.dl.title land.dl.sub land.dl.web.t land.dl.web.b land.dl.web.cta",
  "land.dl.app.t land.dl.app.b land.dl.app.cta land.dl.app.portable land.dl.app.soon land.dl.ai.t",
  "land.dl.ai.b land.dl.ai.cta land.dl.app.soon updates.title updates.deployed updates.e1",
  "updates.e2 updates.e3 updates.e4 updates.note land.ai.title land.ai.step1 land.ai.step2",
  "land.ai.step3 land.ai.cta land.privacy.title land.privacy.body land.faq.title land.faq.q1",
  "land.faq.a1 land.faq.q2 land.faq.a2 land.faq.q3 land.faq.a3 land.faq.q4 land.faq.a4 cta.app",
  "land.footer.releases land.footer.license appfoot.ai appfoot.contact",
].join(" ");

let doc: Document;
beforeAll(() => {
  const html = readFileSync(join(__dirname, "..", "..", "public", "index.html"), "utf8");
  doc = new DOMParser().parseFromString(html, "text/html");
});

describe("page structure", () => {
  it("carries 126 text marks and the filter's placeholder mark, all empty", () => {
    const marked = [...doc.querySelectorAll("[data-i18n]")];
    expect(marked).toHaveLength(126);
    expect(marked.map((e) => e.getAttribute("data-i18n")).join(" ")).toBe(markedKeysInOrder);
    expect(marked.filter((e) => e.childNodes.length > 0)).toEqual([]);
    expect(
      [...doc.querySelectorAll("[data-i18n-placeholder]")].map((e) => [e.id, e.getAttribute("data-i18n-placeholder")]),
    ).toEqual([["filter", "list.filter"]]);
  });

  it("gives every id to one element only; the header's language block is a class", () => {
    const ids = [...doc.querySelectorAll("[id]")].map((e) => e.id);
    expect(ids.filter((id, i) => ids.indexOf(id) !== i)).toEqual([]);
    expect(doc.getElementById("lang")?.tagName).toBe("SELECT");
    expect(doc.querySelector("header.top .lang #lang")).not.toBeNull();
  });

  it("has one style element with the nonce placeholder, no style attributes and no inline script", () => {
    const styles = [...doc.querySelectorAll("style")];
    expect(styles.map((s) => s.getAttribute("nonce"))).toEqual(["__VESKAR_STYLE_NONCE__"]);
    expect(doc.querySelectorAll("[style]")).toHaveLength(0);
    const scripts = [...doc.querySelectorAll("script")];
    expect(scripts.map((s) => [s.getAttribute("type"), s.getAttribute("src"), s.textContent])).toEqual([
      ["module", "app.js", ""],
    ]);
    expect(doc.body.lastElementChild).toBe(scripts[0]);
  });

  it("starts on the intro view with the other views and the slots hidden", () => {
    const hidden = (id: string) => doc.getElementById(id)!.hasAttribute("hidden");
    expect(["intro", "result", "report", "bench", "landing"].map(hidden)).toEqual([false, true, true, true, false]);
    expect(
      ["firstrun", "error", "status", "compress", "cactions", "beta", "ad-result", "ad-landing"].every(hidden),
    ).toBe(true);
    expect(doc.getElementById("result")!.lastElementChild!.id).toBe("ad-result");
    expect(doc.getElementById("landing")!.lastElementChild!.id).toBe("ad-landing");
  });

  it("keeps the picker and the demo buttons inside the drop zone label", () => {
    const drop = doc.getElementById("drop")!;
    expect(drop.tagName).toBe("LABEL");
    expect(drop.getAttribute("tabindex")).toBe("0");
    expect(["file", "sample", "sample-names"].every((id) => drop.contains(doc.getElementById(id)))).toBe(true);
    // the picker is the label's control: the first labelable element inside it
    expect(drop.querySelector("input, button, select, textarea")!.id).toBe("file");
  });
});
