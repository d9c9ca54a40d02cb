import { defineConfig } from "vitest/config";

// Logic modules: plain TypeScript with no DOM, tested beside the code.
export default defineConfig({
  oxc: { jsx: { runtime: "automatic", importSource: "preact" } },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "node",
  },
});
