// Import rules for the page: no cycles, and no module reaches up to a layer above it.
// Layers, from the bottom: core · i18n · engine → the page state · views → the page modules → main.ts.
/** @type {import('dependency-cruiser').IConfiguration} */
module.exports = {
  forbidden: [
    { name: "no-circular", severity: "error", from: {}, to: { circular: true } },
    {
      name: "core-stands-alone",
      comment: "The inspection core and repair are pure functions over records.",
      severity: "error",
      from: { path: "^src/core/" },
      to: { path: "^src/", pathNot: "^src/core/" },
    },
    {
      name: "i18n-below-the-page",
      severity: "error",
      from: { path: "^src/i18n/" },
      to: { path: "^src/", pathNot: ["^src/i18n/", "^src/core/", "^src/settings\\.ts$"] },
    },
    {
      name: "engine-below-the-page",
      severity: "error",
      from: { path: "^src/engine/" },
      to: { path: "^src/", pathNot: ["^src/engine/", "^src/core/"] },
    },
    {
      name: "page-state-below-the-modules",
      comment: "Every card, the preview and the actions read the page state: it holds records, never a module's code.",
      severity: "error",
      from: { path: "^src/page/" },
      to: { path: "^src/", pathNot: ["^src/page/", "^src/core/", "^src/engine/"] },
    },
    {
      name: "views-take-callbacks",
      comment: "The router gets its views from main.ts instead of importing them.",
      severity: "error",
      from: { path: "^src/views/" },
      to: { path: "^src/", pathNot: ["^src/views/", "^src/core/", "^src/i18n/", "^src/settings\\.ts$"] },
    },
    {
      name: "site-build-stays-at-build-time",
      comment: "The site generator runs under Node at build time; nothing the browser loads may pull it in.",
      severity: "error",
      from: { pathNot: "^src/site/build/" },
      to: { path: "^src/site/build/" },
    },
    {
      name: "nothing-imports-main",
      severity: "error",
      from: {},
      to: { path: "^src/main\\.ts$" },
    },
  ],
  options: {
    doNotFollow: { path: "node_modules" },
    tsConfig: { fileName: "tsconfig.json" },
    tsPreCompilationDeps: true,
  },
};
