// @vitest-environment happy-dom
// The fourteen landing pages: one template, their texts, links and structured data.
import { describe, expect, it } from "vitest";
import { createHash } from "node:crypto";
import { faqJson, landingPages, renderLandingPage } from "../../src/site/build/landing";
import { topics } from "../../src/site/build/topics";
import settings from "../../site.settings.json";

const s = { ...settings, siteOrigin: "https://site.example.test" };
const parse = (html: string) => new DOMParser().parseFromString(html, "text/html");
const pages = [...landingPages(s)].map(([path, html]) => ({ path, html, doc: parse(html) }));

describe("landing pages", () => {
  it("are fourteen, a Korean page and an English one under en/ for each of seven topics", () => {
    expect(pages.map((p) => p.path)).toEqual(
      topics.flatMap((t) => [`/${t.slug}/index.html`, `/${t.slug}/en/index.html`]),
    );
    expect(new Set(topics.map((t) => t.slug)).size).toBe(7);
  });

  it.each(pages.map((p) => [p.path, p] as const))("%s: head, links and no running script", (path, { doc }) => {
    const lang = path.includes("/en/") ? "en" : "ko";
    const slug = path.split("/")[1];
    const own = `https://site.example.test${path.replace("index.html", "")}`;
    expect(doc.documentElement.lang).toBe(lang);
    expect(doc.querySelector("link[rel=canonical]")!.getAttribute("href")).toBe(own);
    expect(
      [...doc.querySelectorAll("link[rel=alternate]")].map((l) => [l.getAttribute("hreflang"), l.getAttribute("href")]),
    ).toEqual([
      ["ko", `https://site.example.test/${slug}/`],
      ["en", `https://site.example.test/${slug}/en/`],
      ["x-default", `https://site.example.test/${slug}/`],
    ]);
    expect(doc.querySelector("meta[property='og:url']")!.getAttribute("content")).toBe(own);
    expect(doc.querySelector("link[rel=manifest]")!.getAttribute("href")).toBe("/manifest.webmanifest");

    // One data block, nothing that runs; one style element carrying the nonce placeholder.
    const scripts = [...doc.querySelectorAll("script")];
    expect(scripts.map((sc) => sc.getAttribute("type"))).toEqual(["application/ld+json"]);
    expect(scripts[0].getAttribute("src")).toBeNull();
    expect([...doc.querySelectorAll("[style]")]).toEqual([]);
    expect([...doc.querySelectorAll("style")].map((st) => st.getAttribute("nonce"))).toEqual([
      "__VESKAR_STYLE_NONCE__",
    ]);
    const inlineHandlers = [...doc.querySelectorAll("*")].flatMap((el) =>
      el.getAttributeNames().filter((n) => n.startsWith("on")),
    );
    expect(inlineHandlers).toEqual([]);

    // Four links home, one absolute link to the other language, everything else site-relative.
    const hrefs = [...doc.querySelectorAll("a")].map((a) => a.getAttribute("href"));
    expect(hrefs.filter((h) => h === "/")).toHaveLength(4);
    const other = `https://site.example.test/${slug}/${lang === "ko" ? "en/" : ""}`;
    expect(hrefs.filter((h) => h !== "/")).toEqual([other]);
    const assets = [...doc.querySelectorAll("link[href]")]
      .filter((l) => !["canonical", "alternate"].includes(l.getAttribute("rel")!))
      .map((l) => l.getAttribute("href")!);
    for (const href of assets) expect(href).toMatch(/^\/[^/]/);
  });

  it.each(pages.map((p) => [p.path, p] as const))(
    "%s: the structured data says exactly what the question card says",
    (path, { doc }) => {
      const data = JSON.parse(doc.querySelector("script")!.textContent!);
      expect(Object.keys(data)).toEqual(["@context", "@type", "mainEntity"]);
      expect(data["@type"]).toBe("FAQPage");
      const card = [...doc.querySelectorAll(".faq details")].map((d) => ({
        q: d.querySelector("summary")!.textContent,
        a: d.querySelector("p")!.textContent,
      }));
      expect(
        data.mainEntity.map((m: { name: string; acceptedAnswer: { text: string } }) => ({
          q: m.name,
          a: m.acceptedAnswer.text,
        })),
      ).toEqual(card);
      expect(Object.keys(data.mainEntity[0])).toEqual(["@type", "name", "acceptedAnswer"]);
      expect(doc.querySelectorAll(".points li")).toHaveLength(4);
    },
  );

  it("asks three questions on extract-zip, open-rar and fix-korean-zip, two elsewhere", () => {
    const counts = Object.fromEntries(topics.map((t) => [t.slug, [t.ko.questions.length, t.en.questions.length]]));
    expect(counts).toEqual({
      "open-rar": [3, 3],
      "open-7z": [2, 2],
      "fix-korean-zip": [3, 3],
      "is-this-zip-safe": [2, 2],
      "extract-zip": [3, 3],
      "open-tar-gz": [2, 2],
      "remove-photo-location": [2, 2],
    });
  });

  it("writes the structured data compactly with text as it is, and never lets it close its element", () => {
    const page = { ...topics[0].ko, questions: [{ q: "한글 </script><b>?", a: 'say "hi" & go' }] };
    const json = faqJson(page);
    expect(json).not.toContain("</script");
    expect(json).not.toMatch(/\s{2}|": /);
    expect(JSON.parse(json).mainEntity[0].name).toBe("한글 </script><b>?");
    const html = renderLandingPage({ ...topics[0], ko: page }, "ko", s);
    const doc = parse(html);
    expect(doc.querySelector("summary")!.textContent).toBe("한글 </script><b>?");
    expect(doc.querySelectorAll("b")).toHaveLength(0);
  });

  it("gives every page its own structured-data hash", () => {
    const hashes = pages.map(({ doc }) =>
      createHash("sha256").update(doc.querySelector("script")!.textContent!).digest("base64"),
    );
    expect(new Set(hashes).size).toBe(14);
  });

  it("shows the publisher's business details from the settings, the same on both languages", () => {
    const lines = pages.map(({ doc }) => doc.querySelector("footer .biz")!.textContent);
    expect(new Set(lines).size).toBe(1);
    expect(lines[0]).toContain(`대표 ${s.business.representative}`);
    expect(lines[0]).toContain(`사업자등록번호 ${s.business.registrationNumber}`);
    expect(lines[0]).toContain(s.contactEmail);
  });
});
