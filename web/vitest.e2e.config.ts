import { defineConfig } from "vitest/config";

// Browser lane: Playwright drives Debian's Chromium against web/dist served on 127.0.0.1.
export default defineConfig({
  test: {
    include: ["test/e2e/**/*.test.ts"],
    environment: "node",
    testTimeout: 120_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
});
