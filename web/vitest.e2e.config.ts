import { defineConfig } from "vitest/config";

// Browser lane: Playwright drives Debian's Chromium against web/dist served on 127.0.0.1.
export default defineConfig({
  test: {
    include: ["test/e2e/**/*.test.ts"],
    environment: "node",
    // Wide time-outs: they only stop a hung test, and the machine may be shared with other lanes.
    testTimeout: 300_000,
    hookTimeout: 600_000,
    // Several files at once, each in a process of its own with its own browser, server and
    // fixture folder; the browsers and the engine's workers take the cores.
    fileParallelism: true,
    pool: "forks",
    maxWorkers: "50%",
  },
});
