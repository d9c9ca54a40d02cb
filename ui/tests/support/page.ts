// Opening the built page for a test, in the run's engine: the window size, motion preference and
// stored data the test asks for, the fake shell entry point, and the page loaded from the test
// server with the shell's policy header. What the page runs before its own scripts (pageHooks.ts,
// the fake of fakeWebview.ts) is registered with the server as the test session's script.

import { setTimeout as delay } from "node:timers/promises";
import { inject } from "vitest";
import { Builder } from "selenium-webdriver";
import { fakeWebviewScript, FakeWebview, type FakeConfig } from "./fakeWebview";
import { installPageHooks, installPausedClock, type PageHooksConfig } from "./pageHooks";
import { SESSION_PARAMETER } from "./server";
import { playwrightTestPage, WebDriverPage, type TestLocator, type TestPage } from "./testPage";
import type { PageBrowser, WebKitDrivers } from "./usePageBrowser";

export interface OpenPageOptions extends FakeConfig {
  /** Window size in CSS pixels; 960 × 700 (the main window's size) by default. */
  viewport?: { width: number; height: number };
  reducedMotion?: boolean;
  /** Local storage to hold before the page starts, key to stored text. */
  storage?: Record<string, string>;
  /** Path under the page's origin; "/" by default. */
  path?: string;
  /** Timers, animation frames and time stand still until `page.clock.runFor` moves them. */
  pausedClock?: boolean;
  /** Images whose URL contains one of these texts load bytes that are not a picture. */
  brokenImages?: string[];
}

export interface PageUnderTest {
  page: TestPage;
  webview: FakeWebview;
  /** Policy violations the page reported, as "directive blocked-uri". */
  violations(): Promise<string[]>;
  close(): Promise<void>;
}

/** Height of MiniBrowser's tool bar above the web view (as webkitDriver.ts styles it); checked below. */
const MINIBROWSER_CHROME = 22;

async function registerSession(origin: string, options: OpenPageOptions): Promise<string> {
  const hooks = (session: string): PageHooksConfig => ({
    session,
    storage: options.storage ?? null,
    brokenImages: options.brokenImages ?? [],
  });
  // The id is only known once registered; the script reads it from its own URL.
  const script = [
    `const session = new URL(document.currentScript.src).pathname.replace(/^.*\\//, "").replace(/\\.js$/, "");`,
    options.pausedClock ? `(${installPausedClock.toString()})(1000);` : "",
    `(${installPageHooks.toString()})(Object.assign(${JSON.stringify(hooks(""))}, { session }));`,
    fakeWebviewScript(options),
  ].join("\n");
  const reply = await fetch(`${origin}/__test__/session`, { method: "POST", body: `{\n${script}\n}` });
  if (!reply.ok) throw new Error(`the page server refused the test session (${reply.status})`);
  return reply.text();
}

function pageUrl(origin: string, path: string, session: string): string {
  return `${origin}${path}${path.includes("?") ? "&" : "?"}${SESSION_PARAMETER}=${session}`;
}

/** How long a new WebKitGTK session may take to start, and how many drivers are tried. */
const SESSION_START_MS = 15000;
const SESSION_ATTEMPTS = 3;

/**
 * A new session on the file's driver for the motion preference. A MiniBrowser that is gone before
 * it connects (one that could not open the display, say) leaves the driver waiting for it for
 * good: a session not started in time is given up with its driver, and the next one is asked of a
 * new driver.
 */
async function newWebKitSession(drivers: WebKitDrivers, reducedMotion: boolean) {
  for (let attempt = 1; ; attempt++) {
    const starting = new Builder()
      .usingServer(await drivers.driver(reducedMotion))
      .withCapabilities({
        browserName: "MiniBrowser",
        "webkitgtk:browserOptions": { binary: drivers.browser, args: ["--automation"] },
      })
      .build();
    const patience = new AbortController();
    const late = delay(SESSION_START_MS, undefined, { signal: patience.signal }).catch(() => undefined);
    const driver = await Promise.race([starting, late]).finally(() => patience.abort());
    if (driver) return driver;
    starting.then((started) => started.quit()).catch(() => undefined);
    const log = await drivers.replace(reducedMotion);
    if (attempt === SESSION_ATTEMPTS) {
      throw new Error(`WebKitWebDriver started no session in ${SESSION_START_MS} ms, ${attempt} times; its log ends:\n${log}`);
    }
  }
}

async function openWebKit(drivers: WebKitDrivers, options: OpenPageOptions, url: string) {
  const driver = await newWebKitSession(drivers, options.reducedMotion ?? false);
  try {
    // A page script that hangs fails its step well inside the test's time-out.
    await driver.manage().setTimeouts({ script: 10000 });
    const wanted = options.viewport ?? { width: 960, height: 700 };
    await driver.manage().window().setRect({ x: 0, y: 0, width: wanted.width, height: wanted.height + MINIBROWSER_CHROME });
    const inner = (await driver.executeScript("return [innerWidth, innerHeight]")) as [number, number];
    if (inner[0] !== wanted.width || inner[1] !== wanted.height) {
      const outer = (await driver.executeScript("return [outerWidth, outerHeight]")) as [number, number];
      await driver.manage().window().setRect({
        width: outer[0] + wanted.width - inner[0],
        height: outer[1] + wanted.height - inner[1],
      });
    }
    await driver.get(url);
    return driver;
  } catch (error) {
    await driver.quit();
    throw error;
  }
}

export async function openPage(browser: PageBrowser, options: OpenPageOptions = {}): Promise<PageUnderTest> {
  const origin = inject("pageOrigin");
  const session = await registerSession(origin, options);
  const url = pageUrl(origin, options.path ?? "/", session);
  let page: TestPage;
  let close: () => Promise<void>;
  if (browser.engine === "chromium") {
    const context = await browser.browser.newContext({
      viewport: options.viewport ?? { width: 960, height: 700 },
      reducedMotion: options.reducedMotion ? "reduce" : "no-preference",
    });
    const playwrightPage = await context.newPage();
    await playwrightPage.goto(url);
    page = playwrightTestPage(playwrightPage);
    close = () => context.close();
  } else {
    const driver = await openWebKit(browser.drivers, options, url);
    page = new WebDriverPage(driver);
    let quitting: Promise<void> | undefined;
    close = () => (quitting ??= driver.quit());
    browser.drivers.opened(close);
  }
  try {
    await page.waitForSelector("main");
  } catch (error) {
    await close();
    throw error;
  }
  return {
    page,
    webview: new FakeWebview(page),
    violations: () => page.evaluate(() => [...(window as any).__policyViolations__]),
    close,
  };
}

/** The element's box in CSS pixels, rounded to whole pixels (fonts differ between machines). */
export async function boxOf(locator: TestLocator) {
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
export function styleOf(page: TestPage, selector: string, property: string): Promise<string> {
  return page.$eval(
    selector,
    (element, name) => getComputedStyle(element).getPropertyValue(name).trim(),
    property,
  );
}

/** Sets or removes the root element's data-theme, as the page root does from the stored theme. */
export function setTheme(page: TestPage, theme: "light" | "dark" | null): Promise<void> {
  return page.evaluate((value) => {
    if (value === null) document.documentElement.removeAttribute("data-theme");
    else document.documentElement.setAttribute("data-theme", value);
  }, theme);
}

/** Chooses the option named `label` of the page's drop-down list `list` with the pointer: a click
 * that opens the list, then a click on the option. */
export async function chooseOption(page: TestPage, list: TestLocator, label: string): Promise<void> {
  await list.click();
  await page.getByRole("option", { name: label, exact: true }).click();
}

/** The option texts of the page's drop-down list `list`: opened with a click, closed with Escape. */
export async function optionsOf(page: TestPage, list: TestLocator): Promise<string[]> {
  await list.click();
  const texts = await page.getByRole("option").allTextContents();
  await page.keyboard.press("Escape");
  return texts;
}
