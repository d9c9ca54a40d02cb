import { defineConfig } from "vitest/config";

// Logic modules: plain TypeScript with no DOM, tested beside the code; and the page tests' own
// support where it is checked against the native side.
export default defineConfig({
  oxc: { jsx: { runtime: "automatic", importSource: "preact" } },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx", "tests/support/**/*.test.ts"],
    environment: "node",
  },
});
