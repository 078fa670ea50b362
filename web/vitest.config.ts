import { defineConfig } from "vitest/config";

// Unit lane: pure functions in node, DOM modules opt into happy-dom per file.
export default defineConfig({
  test: {
    include: ["test/**/*.test.ts"],
    exclude: ["test/e2e/**", "test/site-e2e/**", "node_modules/**"],
    environment: "node",
    // Time-outs only stop a hung test; they are wide because several lanes and builds may share
    // the machine, where real tools and the wasm engine run many times slower than alone.
    testTimeout: 300_000,
    hookTimeout: 600_000,
    // Each file spawns real tools and engine workers of its own: half the cores keeps the lane from
    // starving itself on a busy machine.
    maxWorkers: "50%",
  },
});
