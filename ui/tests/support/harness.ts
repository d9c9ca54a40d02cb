// Test pages of single views (tests/harness/<name>/index.html): each page test file that uses one
// builds it once with the page's Vite configuration and serves it like the page, with the shell's
// policy header. Open it with `openPage(browser(), { origin: harness() })`.

import { rmSync } from "node:fs";
import { resolve } from "node:path";
import { afterAll, beforeAll } from "vitest";
import { build } from "vite";
import { startPageServer, type PageServer } from "./server";

const UI_ROOT = resolve(__dirname, "../..");

/** Builds and serves the harness `name` for the tests of this file; gives its origin. */
export function useHarness(name: string): () => string {
  let server: PageServer | undefined;
  const outDir = resolve(UI_ROOT, "test-results/view-pages", `${name}-${process.pid}`);
  beforeAll(async () => {
    await build({
      configFile: resolve(UI_ROOT, "vite.config.ts"),
      root: resolve(UI_ROOT, "tests/harness", name),
      logLevel: "warn",
      build: { outDir, emptyOutDir: true },
    });
    server = await startPageServer(outDir);
  }, 60000);
  afterAll(async () => {
    await server?.close();
    rmSync(outDir, { recursive: true, force: true });
  });
  return () => {
    if (!server) throw new Error("the harness is not served yet");
    return server.origin;
  };
}
