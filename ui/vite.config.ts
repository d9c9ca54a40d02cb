import { defineConfig } from "vite";

// One script bundle and one style sheet under /assets/ with hashed names: the shell embeds exactly
// these files and computes the policy's script hash from the bundle.
export default defineConfig({
  base: "/",
  oxc: { jsx: { runtime: "automatic", importSource: "preact" } },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    // Pictures stay files of their own; nothing is turned into a data URL.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
});
