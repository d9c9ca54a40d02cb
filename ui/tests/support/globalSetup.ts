// Serves the page for every page test: the bundle that CMake embeds when SV_UI_DIST names it (as
// tools/ci/run_ui_tests.sh does), else a build made here. The views' harness (tests/harness: one
// view on its own) is a test build of the same sources and Vite configuration, served under
// /harness/. In WebKitGTK runs the browser and its driver are looked for here, once.

import { execFileSync } from "node:child_process";
import { resolve } from "node:path";
import type { TestProject } from "vitest/node";
import { build } from "vite";
import { pageEngine } from "./browser";
import { startPageServer, type PageServer } from "./server";
import { findWebKitTools } from "./webkitDriver";

declare module "vitest" {
  export interface ProvidedContext {
    pageOrigin: string;
    pagePolicy: string;
    /** The header the program itself serves with its page (SV_SERVED_POLICY names the tool). */
    programPolicy: string | null;
    /** The MiniBrowser of WebKitGTK runs; null in chromium runs. */
    webkitBrowser: string | null;
  }
}

let server: PageServer | undefined;

export async function setup(project: TestProject) {
  const root = resolve(__dirname, "../..");
  let dist = process.env.SV_UI_DIST;
  if (!dist) {
    dist = resolve(root, "test-results/dist");
    await build({ root, logLevel: "warn", build: { outDir: dist, emptyOutDir: true } });
  }
  const harness = resolve(root, `test-results/harness-${pageEngine()}`);
  await build({
    root: resolve(root, "tests/harness"),
    configFile: resolve(root, "vite.config.ts"),
    base: "/harness/",
    logLevel: "warn",
    build: { outDir: harness, emptyOutDir: true },
  });
  // The policy header of the program as built, when its tool is given (run_ui_tests.sh does).
  const tool = process.env.SV_SERVED_POLICY;
  const programPolicy = tool ? execFileSync(tool, { encoding: "utf8" }).trim() : null;
  server = await startPageServer(resolve(dist), { "/harness/": harness }, programPolicy ?? undefined);
  project.provide("programPolicy", programPolicy);
  project.provide("pageOrigin", server.origin);
  project.provide("pagePolicy", server.policy);
  project.provide("webkitBrowser", pageEngine() === "webkit" ? findWebKitTools() : null);
}

export async function teardown() {
  await server?.close();
}
