// The topic landing pages: one template filled from a topic record. The pages run no script; their
// one script element is a structured-data block for search engines.
import { topicPath, topics, type PageLanguage, type Topic, type TopicPage } from "./topics";

/** Publication settings the landing pages show. */
export interface LandingSettings {
  readonly siteOrigin: string;
  readonly contactEmail: string;
  readonly legalAddress: string;
  readonly legalPhone: string;
  readonly business: {
    readonly company: string;
    readonly representative: string;
    readonly registrationNumber: string;
    readonly mailOrderNumber: string;
  };
}

/** The style element's nonce: the desktop shell fills it, the web host serves it as is. */
export const styleNoncePlaceholder = "__VESKAR_STYLE_NONCE__";

const fixedTexts = {
  ko: {
    locale: "ko_KR",
    altLocale: "en_US",
    cta: "도구 열기 →",
    faq: "자주 묻는 질문",
    otherLang: "English",
    home: "Veskar 홈",
  },
  en: {
    locale: "en_US",
    altLocale: "ko_KR",
    cta: "Open the tool →",
    faq: "Questions",
    otherLang: "한국어",
    home: "Veskar home",
  },
} as const;

const escapeHtml = (text: string): string =>
  text.replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]!);

/** The structured-data text exactly as it stands between the script tags. */
export function faqJson(page: TopicPage): string {
  const data = {
    "@context": "https://schema.org",
    "@type": "FAQPage",
    mainEntity: page.questions.map(({ q, a }) => ({
      "@type": "Question",
      name: q,
      acceptedAnswer: { "@type": "Answer", text: a },
    })),
  };
  // "<" escaped so that no text can close the script element early.
  return JSON.stringify(data).replace(/</g, "\\u003c");
}

const landingStyle = `
:root{--bg:#f6f6f3;--panel:#fff;--ink:#15171c;--muted:#667085;--line:#e5e5df;--brand:#0d9488;--brand2:#4f46e5}
@media (prefers-color-scheme:dark){:root{--bg:#0f1115;--panel:#171a21;--ink:#e8eaef;--muted:#98a2b3;--line:#272c36}}
*{box-sizing:border-box}
body{margin:0;background:var(--bg);color:var(--ink);font:16px/1.6 system-ui,-apple-system,"Segoe UI","Malgun Gothic","Apple SD Gothic Neo",sans-serif}
a{color:var(--brand)}
header.top,main,footer{max-width:820px;margin:0 auto;padding:0 24px}
header.top{padding-top:20px;padding-bottom:8px}
.brand{display:inline-flex;align-items:center;gap:10px;font-weight:700;color:var(--ink);text-decoration:none}
.logo{width:26px;height:26px;border-radius:7px;background:linear-gradient(160deg,var(--brand),var(--brand2));outline:2px solid #fff;outline-offset:-6px}
h1{font-size:clamp(26px,4vw,38px);line-height:1.25;margin:28px 0 12px}
.lead{font-size:18px}
.points{list-style:none;padding:0}
.points li{margin:6px 0}
.points li::before{content:"✓";font-weight:700;color:var(--brand);margin-right:8px}
.cta{display:block;text-align:center;margin:24px 0;padding:14px 20px;border-radius:12px;color:#fff;font-weight:700;text-decoration:none;background:linear-gradient(160deg,var(--brand),var(--brand2))}
.card{background:var(--panel);border:1px solid var(--line);border-radius:16px;padding:8px 20px 12px}
.faq h2{font-size:20px;margin:12px 0 4px}
.faq details{padding:10px 0}
.faq details+details{border-top:1px solid var(--line)}
.faq summary{font-weight:700;cursor:pointer}
.faq p{color:var(--muted);margin:8px 0 0}
.altlang{font-size:14px;margin:20px 0}
footer{font-size:13px;color:var(--muted);padding-top:12px;padding-bottom:32px}
footer p{margin:4px 0}
.biz{font-size:12px}
`;

/** One landing page, complete. */
export function renderLandingPage(topic: Topic, lang: PageLanguage, s: LandingSettings): string {
  const page = topic[lang];
  const fixed = fixedTexts[lang];
  const ownUrl = s.siteOrigin + topicPath(topic.slug, lang);
  const koUrl = s.siteOrigin + topicPath(topic.slug, "ko");
  const enUrl = s.siteOrigin + topicPath(topic.slug, "en");
  const otherUrl = lang === "ko" ? enUrl : koUrl;
  const image = `${s.siteOrigin}/og.png`;
  const e = escapeHtml;
  const meta = (attr: "property" | "name", key: string, value: string) =>
    `<meta ${attr}="${key}" content="${e(value)}">`;
  const b = s.business;
  const bizLine = [
    e(b.company),
    `대표 ${e(b.representative)}`,
    `사업자등록번호 ${e(b.registrationNumber)}`,
    `통신판매업 신고 ${e(b.mailOrderNumber)}`,
  ].join(" · ");
  const contactLine = [e(s.legalAddress), e(s.legalPhone), e(s.contactEmail)].join(" · ");
  const questions = page.questions
    .map(({ q, a }) => `<details><summary>${e(q)}</summary><p>${e(a)}</p></details>`)
    .join("\n");

  return `<!DOCTYPE html>
<html lang="${lang}">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>${e(page.title)}</title>
<meta name="description" content="${e(page.description)}">
<link rel="canonical" href="${e(ownUrl)}">
<link rel="alternate" hreflang="ko" href="${e(koUrl)}">
<link rel="alternate" hreflang="en" href="${e(enUrl)}">
<link rel="alternate" hreflang="x-default" href="${e(koUrl)}">
<link rel="icon" href="/favicon.svg" type="image/svg+xml">
<link rel="icon" href="/favicon-32.png" sizes="32x32" type="image/png">
<link rel="manifest" href="/manifest.webmanifest">
<meta name="theme-color" content="#0d9488">
${meta("property", "og:type", "website")}
${meta("property", "og:site_name", "Veskar")}
${meta("property", "og:url", ownUrl)}
${meta("property", "og:title", page.title)}
${meta("property", "og:description", page.description)}
${meta("property", "og:image", image)}
${meta("property", "og:image:width", "1200")}
${meta("property", "og:image:height", "630")}
${meta("property", "og:locale", fixed.locale)}
${meta("property", "og:locale:alternate", fixed.altLocale)}
${meta("name", "twitter:card", "summary_large_image")}
${meta("name", "twitter:title", page.title)}
${meta("name", "twitter:description", page.description)}
${meta("name", "twitter:image", image)}
<style nonce="${styleNoncePlaceholder}">${landingStyle}</style>
<script type="application/ld+json">${faqJson(page)}</script>
</head>
<body>
<header class="top"><a class="brand" href="/"><span class="logo" aria-hidden="true"></span>Veskar</a></header>
<main>
<h1>${e(page.heading)}</h1>
<p class="lead">${e(page.lead)}</p>
<ul class="points">
${page.points.map((p) => `<li>${e(p)}</li>`).join("\n")}
</ul>
<a class="cta" href="/">${e(fixed.cta)}</a>
<section class="card faq">
<h2>${e(fixed.faq)}</h2>
${questions}
</section>
<p class="altlang"><a href="${e(otherUrl)}" hreflang="${lang === "ko" ? "en" : "ko"}">${e(fixed.otherLang)}</a> · <a href="/">${e(fixed.home)}</a></p>
</main>
<footer>
<p>© 2026 Veskar · <a href="/">${e(fixed.home)}</a></p>
<p class="biz">${bizLine}<br>${contactLine}</p>
</footer>
</body>
</html>
`;
}

/** Site path of the page file → its text, for all fourteen pages. */
export function landingPages(s: LandingSettings): Map<string, string> {
  const pages = new Map<string, string>();
  for (const topic of topics) {
    for (const lang of ["ko", "en"] as const) {
      pages.set(`${topicPath(topic.slug, lang)}index.html`, renderLandingPage(topic, lang, s));
    }
  }
  return pages;
}
