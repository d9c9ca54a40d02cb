import { defineConfig } from "vitest/config";

// Page tests: the built page in Debian's chromium, driven by playwright-core.
export default defineConfig({
  test: {
    include: ["tests/page/**/*.page.test.ts"],
    environment: "node",
    globalSetup: ["tests/support/globalSetup.ts"],
    // Each test opens a page of its own, and a loaded machine can hold the browser up for seconds
    // at a time.
    testTimeout: 60000,
    hookTimeout: 60000,
    // A poll's attempt is several round trips to the browser; on a loaded machine one second
    // (the default) can pass before the page is read at all.
    expect: { poll: { timeout: 10000 } },
    // One browser per test file; files run in parallel workers.
    fileParallelism: true,
    maxWorkers: 4,
  },
});
