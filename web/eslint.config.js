// Lint profile for the page, its worker, tests and build scripts: the recommended rules of ESLint
// and typescript-eslint, plus the one habit the page keeps by rule (no markup from strings).
import js from "@eslint/js";
import globals from "globals";
import tseslint from "typescript-eslint";

const noMarkup = {
  "no-restricted-properties": [
    "error",
    { property: "innerHTML", message: "Set archive and outside text with textContent or attribute setters." },
    { property: "outerHTML", message: "Set archive and outside text with textContent or attribute setters." },
  ],
  "no-restricted-syntax": [
    "error",
    { selector: "CallExpression[callee.property.name='insertAdjacentHTML']", message: "No markup from strings." },
  ],
};

// The core never talks to the network.
const networkGlobals = ["fetch", "XMLHttpRequest", "WebSocket", "EventSource"];
const noNetwork = "The core takes its bytes from the caller: network reads belong in src/engine/.";

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**", "build/**"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    languageOptions: { ecmaVersion: 2022, sourceType: "module", globals: { ...globals.browser } },
    rules: {
      // Control characters are exactly what the name rules look for.
      "no-control-regex": "off",
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
  { files: ["src/**/*.ts"], rules: noMarkup },
  {
    // The core is pure functions over records: state belongs to the page state of the open flow,
    // and reading a file or the network belongs to the engine's side of the page.
    files: ["src/core/**/*.ts"],
    rules: {
      "no-restricted-globals": ["error", ...networkGlobals.map((name) => ({ name, message: noNetwork }))],
      "no-restricted-properties": [
        "error",
        ...noMarkup["no-restricted-properties"].slice(1),
        { object: "navigator", property: "sendBeacon", message: noNetwork },
        ...["globalThis", "window", "self"].flatMap((object) =>
          networkGlobals.map((property) => ({ object, property, message: noNetwork })),
        ),
      ],
      "no-restricted-syntax": [
        "error",
        { selector: "Program > VariableDeclaration[kind!='const']", message: "The core holds no state." },
        {
          selector: "Program > ExportNamedDeclaration > VariableDeclaration[kind!='const']",
          message: "The core holds no state.",
        },
      ],
    },
  },
  { files: ["scripts/**", "bench/**", "test/**", "*.config.*"], languageOptions: { globals: { ...globals.node } } },
  { files: ["**/*.cjs"], languageOptions: { sourceType: "commonjs", globals: { ...globals.node } } },
  // The shell's own JavaScript, linted from here: the page-API scripts run in the window's pages,
  // the window benchmarks and tests under Node. Their best-effort steps (a process that is gone, a
  // body that is no JSON) are caught and let go on purpose.
  {
    files: ["shell/**/*.js", "shell/**/*.mjs"],
    rules: {
      "no-empty": ["error", { allowEmptyCatch: true }],
      "@typescript-eslint/no-unused-vars": ["error", { caughtErrors: "none" }],
    },
  },
  { files: ["shell/platform/js/**/*.js"], languageOptions: { sourceType: "script" } },
  {
    files: ["shell/bench/**/*.mjs", "shell/tests/e2e/**/*.mjs"],
    languageOptions: { globals: { ...globals.node } },
  },
);
