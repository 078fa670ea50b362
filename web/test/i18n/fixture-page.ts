// A cut-down main page: the head elements and a few marked elements of each kind the texts go to.
export const fixturePage = `<!doctype html>
<html lang="en">
<head>
<title>Veskar — open ZIP, RAR, 7Z safely in your browser</title>
<meta name="description" content="See what's inside ZIP, RAR, 7Z and TAR files before you extract them.">
<meta name="keywords" content="">
<meta property="og:title" content="Veskar — open ZIP, RAR, 7Z safely in your browser">
<meta property="og:description" content="See what's inside an archive before you extract it.">
<meta property="og:locale" content="en_US">
<meta property="og:site_name" content="Veskar">
<meta name="twitter:title" content="Veskar — open archives safely in your browser">
<meta name="twitter:description" content="See inside ZIP/RAR/7Z before you extract.">
</head>
<body>
<div class="signbar"><span data-i18n="signbar"></span></div>
<header>
<a class="nav" href="#download" data-i18n="land.dl.nav"></a>
<a class="nav" href="/clients/" data-i18n="clients.nav"></a>
<select id="lang" aria-label="Language"></select>
<span id="beta" class="beta" hidden data-i18n="lang.beta"></span>
</header>
<section id="intro">
<h1 data-i18n="app.tagline"></h1>
<p class="privacy" data-i18n="app.privacy"></p>
<button id="mode-compress" data-i18n="compress.nav"></button>
<span data-i18n="hero.trust1"></span>
</section>
<section id="result">
<h2 data-i18n="list.title"></h2>
<input id="filter" data-i18n-placeholder="list.filter">
</section>
<section id="landing">
<span id="stat-tools"></span><span id="stat-bench"></span><span id="stat-langs"></span><span>0</span>
<h2 id="land-bench-title"></h2>
<p id="land-registry"></p>
<span id="upd" data-i18n="updates.e1"></span>
<span id="blank" data-i18n=""></span>
<span id="unknown" data-i18n="no.such.key"></span>
</section>
</body>
</html>`;

/** Replaces the test document with `html`, parsed (not assigned as markup), without its scripts and links. */
export function loadPage(html: string): void {
  const parsed = new DOMParser().parseFromString(html, "text/html");
  for (const element of parsed.querySelectorAll("script, link")) element.remove();
  const root = document.importNode(parsed.documentElement, true);
  document.documentElement.remove();
  document.appendChild(root);
}

export function benchWithCases(count: number): unknown {
  return {
    generatedAt: "2026-09-13",
    version: "0.4.0",
    engine: "26.03",
    cases: Array.from({ length: count }, (_, i) => ({
      id: `case-${i}`,
      category: "path",
      title: { en: `Case ${i}`, ko: `사례 ${i}` },
      detected: true,
      contained: true,
    })),
  };
}
