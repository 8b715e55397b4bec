import { defineConfig } from "vitest/config";

// Page flows in Chromium against the built pages; see e2e/harness.mjs.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.test.ts"],
    testTimeout: 60_000,
    hookTimeout: 120_000,
    // One browser per file; the files run one after the other to keep the machine calm.
    fileParallelism: false,
  },
});
