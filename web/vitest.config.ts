import { defineConfig } from "vitest/config";

// Unit lane: pure functions in node, DOM modules opt into happy-dom per file.
export default defineConfig({
  test: {
    include: ["test/**/*.test.ts"],
    exclude: ["test/e2e/**", "test/site-e2e/**", "node_modules/**"],
    environment: "node",
    testTimeout: 30_000,
    // Fixture-making hooks run real tools; a busy machine must not fail them.
    hookTimeout: 60_000,
  },
});
