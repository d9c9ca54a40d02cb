// Opening the built page for a test: a fresh browser context with the window size, motion
// preference and stored data the test asks for, the fake shell entry point, and the page loaded
// from the test server with the shell's policy header.

import { inject } from "vitest";
import type { Browser, BrowserContext, Locator, Page } from "playwright-core";
import { addFakeWebview, type FakeConfig, type FakeWebview } from "./fakeWebview";

export interface OpenPageOptions extends FakeConfig {
  /** Window size in CSS pixels; 960 × 700 (the main window's size) by default. */
  viewport?: { width: number; height: number };
  reducedMotion?: boolean;
  /** Local storage to hold before the page starts, key to stored text. */
  storage?: Record<string, string>;
  /** Path under the page's origin; "/" by default. */
  path?: string;
  /** Runs before the page is loaded: to install a fake clock (`page.clock`), routes, and the like. */
  beforeLoad?: (page: Page) => Promise<void>;
}

export interface PageUnderTest {
  page: Page;
  context: BrowserContext;
  webview: FakeWebview;
  /** Policy violations the page reported, as "directive blocked-uri". */
  violations(): Promise<string[]>;
  close(): Promise<void>;
}

export async function openPage(browser: Browser, options: OpenPageOptions = {}): Promise<PageUnderTest> {
  const origin = inject("pageOrigin");
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 960, height: 700 },
    reducedMotion: options.reducedMotion ? "reduce" : "no-preference",
  });
  const page = await context.newPage();
  const webview = await addFakeWebview(page, options);
  await options.beforeLoad?.(page);
  await page.addInitScript(
    ({ storage }) => {
      const seen: string[] = [];
      (window as any).__policyViolations__ = seen;
      document.addEventListener("securitypolicyviolation", (event) =>
        seen.push(`${event.effectiveDirective} ${event.blockedURI}`),
      );
      if (storage && !sessionStorage.getItem("__seeded__")) {
        for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value as string);
        sessionStorage.setItem("__seeded__", "1");
      }
    },
    { storage: options.storage ?? null },
  );
  await page.goto(origin + (options.path ?? "/"));
  await page.waitForSelector("main");
  return {
    page,
    context,
    webview,
    violations: () => page.evaluate(() => [...(window as any).__policyViolations__]),
    close: () => context.close(),
  };
}

/** The element's box in CSS pixels, rounded to whole pixels (fonts differ between machines). */
export async function boxOf(locator: Locator) {
  const box = await locator.boundingBox();
  if (!box) throw new Error("element is not rendered");
  return {
    x: Math.round(box.x),
    y: Math.round(box.y),
    width: Math.round(box.width),
    height: Math.round(box.height),
  };
}

/** A computed style property of the first element that matches `selector`. */
export function styleOf(page: Page, selector: string, property: string): Promise<string> {
  return page.$eval(
    selector,
    (element, name) => getComputedStyle(element).getPropertyValue(name).trim(),
    property,
  );
}

/** Sets or removes the root element's data-theme, as the page root does from the stored theme. */
export function setTheme(page: Page, theme: "light" | "dark" | null): Promise<void> {
  return page.evaluate((value) => {
    if (value === null) document.documentElement.removeAttribute("data-theme");
    else document.documentElement.setAttribute("data-theme", value);
  }, theme);
}
