// Builds the page once (unless SV_UI_DIST names a built folder) and serves it for every page test.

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
  server = await startPageServer(resolve(dist));
  project.provide("pageOrigin", server.origin);
  project.provide("pagePolicy", server.policy);
}

export async function teardown() {
  await server?.close();
}
