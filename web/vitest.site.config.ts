import { defineConfig } from "vitest/config";

// Site lane: the built site under the static hosts' own local servers and Chromium, all on loopback.
export default defineConfig({
  test: {
    include: ["test/site-e2e/**/*.test.ts"],
    environment: "node",
    testTimeout: 120_000,
    hookTimeout: 180_000,
    fileParallelism: false,
  },
});
