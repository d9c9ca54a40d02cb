// The engines the page tests run in: Debian's chromium, driven by playwright-core, and WebKitGTK,
// the engine the desktop program ships, through Debian's WebKitWebDriver (webkitDriver.ts).
// SV_PAGE_ENGINE picks one per run ("chromium" by default); tools/ci/run_ui_tests.sh runs both.
// No browser is ever downloaded: chromium is the one named by SV_CHROMIUM, else the first found
// on PATH.

import { accessSync, constants } from "node:fs";
import { delimiter, join } from "node:path";
import { chromium, type Browser } from "playwright-core";

export type Engine = "chromium" | "webkit";

export function pageEngine(): Engine {
  const engine = process.env.SV_PAGE_ENGINE ?? "chromium";
  if (engine !== "chromium" && engine !== "webkit") throw new Error(`SV_PAGE_ENGINE ${engine} is neither chromium nor webkit`);
  return engine;
}

export function findChromium(): string {
  const fromSetting = process.env.SV_CHROMIUM;
  if (fromSetting) return fromSetting;
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
      const candidate = join(dir, name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  throw new Error("no chromium on PATH (install the Debian package chromium or set SV_CHROMIUM)");
}

export function launchBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: findChromium(),
    headless: true,
    // This machine has no network: keep chromium from reaching out on its own.
    args: [
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}
