// One browser per test file in chromium, closed after its last test (each test opens its own
// context); in WebKitGTK each test opens its own WebDriver session on the file's drivers (one per
// motion preference, started when first needed) on the file's own display.

import { afterAll, afterEach, beforeAll, inject } from "vitest";
import type { Browser } from "playwright-core";
import { launchBrowser, pageEngine } from "./browser";
import { startWebKitDisplay, startWebKitDriver, type WebKitDisplay, type WebKitDriver } from "./webkitDriver";

export interface WebKitDrivers {
  /** The MiniBrowser to start. */
  browser: string;
  /** The URL of the file's driver for the motion preference. */
  driver(reducedMotion: boolean): Promise<string>;
  /** Ends the driver for the motion preference, so that the next `driver` starts a new one; resolves with its log's last lines. */
  replace(reducedMotion: boolean): Promise<string>;
  /** Registers a test's session, ended after the test if the test left it open (a time-out). */
  opened(quit: () => Promise<void>): void;
}

export type PageBrowser = { engine: "chromium"; browser: Browser } | { engine: "webkit"; drivers: WebKitDrivers };

export function usePageBrowser(): () => PageBrowser {
  let handle: PageBrowser | undefined;
  let display: WebKitDisplay | undefined;
  const started = new Map<boolean, Promise<WebKitDriver>>();
  const open = new Set<() => Promise<void>>();
  beforeAll(async () => {
    if (pageEngine() === "chromium") {
      handle = { engine: "chromium", browser: await launchBrowser() };
      return;
    }
    const browser = inject("webkitBrowser")!;
    const ownDisplay = await startWebKitDisplay();
    display = ownDisplay;
    handle = {
      engine: "webkit",
      drivers: {
        browser,
        driver: async (reducedMotion) => {
          if (!started.has(reducedMotion)) started.set(reducedMotion, startWebKitDriver(ownDisplay.display, reducedMotion));
          return (await started.get(reducedMotion)!).url;
        },
        replace: async (reducedMotion) => {
          const driver = started.get(reducedMotion);
          started.delete(reducedMotion);
          if (!driver) return "";
          const ended = await driver;
          const log = ended.logTail();
          ended.close();
          return log;
        },
        opened: (quit) => open.add(quit),
      },
    };
  });
  afterEach(async () => {
    // A driver serves one session at a time: a session left open would refuse the next test's.
    for (const quit of open) await quit().catch(() => undefined);
    open.clear();
  });
  afterAll(async () => {
    if (handle?.engine === "chromium") await handle.browser.close();
    for (const driver of started.values()) (await driver).close();
    await display?.close();
  });
  return () => {
    if (!handle) throw new Error("the browser is not started yet");
    return handle;
  };
}
