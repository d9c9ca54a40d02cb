// Builds the page once (unless SV_UI_DIST names a built folder) and serves it for every page test.
// The views' harness (tests/harness: one view on its own) is built beside it and served
// under /harness/.

import { resolve } from "node:path";
import type { TestProject } from "vitest/node";
import { build } from "vite";
import { startPageServer, type PageServer } from "./server";

declare module "vitest" {
  export interface ProvidedContext {
    pageOrigin: string;
    pagePolicy: string;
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
  const harness = resolve(root, "test-results/harness");
  await build({
    root: resolve(root, "tests/harness"),
    configFile: resolve(root, "vite.config.ts"),
    base: "/harness/",
    logLevel: "warn",
    build: { outDir: harness, emptyOutDir: true },
  });
  server = await startPageServer(resolve(dist), { "/harness/": harness });
  project.provide("pageOrigin", server.origin);
  project.provide("pagePolicy", server.policy);
}

export async function teardown() {
  await server?.close();
}
