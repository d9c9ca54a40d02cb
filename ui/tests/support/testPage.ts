// The page handle the page tests use, the same in every engine: in chromium it is playwright-core's
// page with the paused clock of pageHooks.ts; in WebKitGTK a WebDriver session (selenium-webdriver)
// behind the same methods. Locators wait for their element as playwright's do: an action or a
// read waits up to ACTION_TIMEOUT_MS for a matching element (a click also for it to be visible
// and enabled).

import type { Locator as PlaywrightLocator, Page as PlaywrightPage } from "playwright-core";
import { Key, Origin, WebElement, type WebDriver } from "selenium-webdriver";

export const ACTION_TIMEOUT_MS = 5000;

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface RoleOptions {
  name?: string;
  exact?: boolean;
}

type PageFunction<A, R> = (arg: A) => R | Promise<R>;
type ElementFunction<A, R> = (element: any, arg: A) => R | Promise<R>;

export interface TestLocator {
  getByTestId(id: string): TestLocator;
  getByRole(role: string, options?: RoleOptions): TestLocator;
  locator(selector: string): TestLocator;
  filter(options: { hasText: string }): TestLocator;
  nth(index: number): TestLocator;
  first(): TestLocator;
  last(): TestLocator;
  all(): Promise<TestLocator[]>;
  count(): Promise<number>;
  click(options?: { button?: "left" | "right" }): Promise<void>;
  hover(): Promise<void>;
  focus(): Promise<void>;
  press(key: string): Promise<void>;
  fill(text: string): Promise<void>;
  check(): Promise<void>;
  uncheck(): Promise<void>;
  textContent(): Promise<string | null>;
  allTextContents(): Promise<string[]>;
  getAttribute(name: string): Promise<string | null>;
  inputValue(): Promise<string>;
  isDisabled(): Promise<boolean>;
  isEnabled(): Promise<boolean>;
  isChecked(): Promise<boolean>;
  isVisible(): Promise<boolean>;
  boundingBox(): Promise<Box | null>;
  waitFor(options?: { state?: "attached" | "detached" | "visible" | "hidden"; timeout?: number }): Promise<void>;
  evaluate<R, A = undefined>(fn: ElementFunction<A, R>, arg?: A): Promise<R>;
  evaluateAll<R, A = undefined>(fn: (elements: any[], arg: A) => R | Promise<R>, arg?: A): Promise<R>;
}

export interface TestKeyboard {
  press(key: string): Promise<void>;
  down(key: string): Promise<void>;
  up(key: string): Promise<void>;
}

export interface TestMouse {
  move(x: number, y: number): Promise<void>;
  down(): Promise<void>;
  up(): Promise<void>;
  click(x: number, y: number): Promise<void>;
  wheel(deltaX: number, deltaY: number): Promise<void>;
}

export interface TestPage {
  readonly engine: "chromium" | "webkit";
  getByTestId(id: string): TestLocator;
  getByRole(role: string, options?: RoleOptions): TestLocator;
  locator(selector: string): TestLocator;
  evaluate<R, A = undefined>(fn: PageFunction<A, R>, arg?: A): Promise<R>;
  $eval<R, A = undefined>(selector: string, fn: ElementFunction<A, R>, arg?: A): Promise<R>;
  waitForSelector(selector: string, options?: { state?: "attached" | "detached" | "visible" | "hidden"; timeout?: number }): Promise<void>;
  waitForFunction<A>(fn: PageFunction<A, unknown>, arg?: A, options?: { timeout?: number }): Promise<void>;
  /** Real time; only where nothing in the page can be waited for instead. */
  waitForTimeout(ms: number): Promise<void>;
  reload(): Promise<void>;
  /** A PNG of the viewport. */
  screenshot(): Promise<Buffer>;
  readonly keyboard: TestKeyboard;
  readonly mouse: TestMouse;
  /** The paused clock (page option `pausedClock`): moves timers and animation frames on. */
  readonly clock: { runFor(ms: number): Promise<void> };
}

const runClock = (ms: number) => (window as any).__clock__.runFor(ms);

// ---- chromium: playwright-core's page, as it is -------------------------------------------------

export function playwrightTestPage(page: PlaywrightPage): TestPage {
  const locator = (l: PlaywrightLocator) => l as unknown as TestLocator;
  return {
    engine: "chromium",
    getByTestId: (id) => locator(page.getByTestId(id)),
    getByRole: (role, options) => locator(page.getByRole(role as any, options)),
    locator: (selector) => locator(page.locator(selector)),
    evaluate: (fn, arg) => page.evaluate(fn as any, arg),
    $eval: (selector, fn, arg) => page.$eval(selector, fn as any, arg),
    waitForSelector: async (selector, options) => {
      await page.waitForSelector(selector, options ?? {});
    },
    waitForFunction: async (fn, arg, options) => {
      await page.waitForFunction(fn as any, arg, options);
    },
    waitForTimeout: (ms) => page.waitForTimeout(ms),
    reload: async () => {
      await page.reload();
    },
    screenshot: () => page.screenshot(),
    keyboard: page.keyboard,
    mouse: page.mouse,
    clock: { runFor: (ms) => page.evaluate(runClock, ms) },
  };
}

// ---- WebKitGTK: a WebDriver session ---------------------------------------------------------------

type Step =
  | { kind: "css"; css: string }
  | { kind: "testId"; id: string }
  | { kind: "role"; role: string; name?: string; exact?: boolean }
  | { kind: "hasText"; text: string }
  | { kind: "nth"; index: number };

/** Runs inside the page: the elements that a chain of steps finds, in document order. */
function findElements(steps: Step[]): Element[] {
  const normal = (text: string | null) => (text ?? "").replace(/\s+/g, " ").trim();
  const matches = (value: string, wanted: string, exact?: boolean) =>
    exact ? normal(value) === normal(wanted) : normal(value).toLowerCase().includes(normal(wanted).toLowerCase());
  const hidden = (element: Element) => {
    if (element.closest("[aria-hidden=true]")) return true;
    for (let e: Element | null = element; e; e = e.parentElement) {
      const style = getComputedStyle(e);
      if (style.display === "none") return true;
      if (e === element && style.visibility === "hidden") return true;
    }
    return false;
  };
  const roleOf = (element: Element): string => {
    const explicit = element.getAttribute("role");
    if (explicit) return explicit.split(/\s+/)[0];
    const tag = element.tagName.toLowerCase();
    const type = (element.getAttribute("type") ?? "").toLowerCase();
    if (tag === "button" || (tag === "input" && ["button", "submit", "reset"].includes(type))) return "button";
    if (tag === "input") {
      if (type === "checkbox") return "checkbox";
      if (type === "radio") return "radio";
      if (type === "range") return "slider";
      if (["", "text", "search", "email", "tel", "url"].includes(type)) return "textbox";
    }
    if (tag === "textarea") return "textbox";
    if (tag === "select") return (element as HTMLSelectElement).multiple ? "listbox" : "combobox";
    if (tag === "a" && element.hasAttribute("href")) return "link";
    if (/^h[1-6]$/.test(tag)) return "heading";
    if (tag === "dialog") return "dialog";
    if (tag === "nav") return "navigation";
    if (tag === "output") return "status";
    return "";
  };
  const nameOf = (element: Element): string => {
    const labelledBy = element.getAttribute("aria-labelledby");
    if (labelledBy) {
      return labelledBy
        .split(/\s+/)
        .map((id) => normal(document.getElementById(id)?.textContent ?? ""))
        .join(" ");
    }
    const label = element.getAttribute("aria-label");
    if (label) return label;
    const labels = (element as HTMLInputElement).labels;
    if (labels && labels.length > 0) return [...labels].map((l) => normal(l.textContent)).join(" ");
    const tag = element.tagName.toLowerCase();
    if (tag === "input" || tag === "textarea") {
      return element.getAttribute("title") ?? element.getAttribute("placeholder") ?? "";
    }
    const text = normal(element.textContent);
    return text || (element.getAttribute("title") ?? "");
  };
  let scope: Element[] = [document.documentElement];
  let atDocument = true;
  for (const step of steps) {
    let next: Element[] = [];
    const within = (selector: string) => {
      for (const root of scope) {
        if (atDocument && root.matches(selector)) next.push(root);
        next.push(...root.querySelectorAll(selector));
      }
    };
    switch (step.kind) {
      case "css":
        within(step.css);
        break;
      case "testId":
        within(`[data-testid="${CSS.escape(step.id)}"]`);
        break;
      case "role":
        within("*");
        next = next.filter(
          (e) =>
            roleOf(e) === step.role &&
            !hidden(e) &&
            (step.name === undefined || matches(nameOf(e), step.name, step.exact)),
        );
        break;
      case "hasText":
        next = scope.filter((e) => matches(e.textContent ?? "", step.text));
        break;
      case "nth": {
        const at = step.index < 0 ? scope.length + step.index : step.index;
        next = scope[at] ? [scope[at]] : [];
        break;
      }
    }
    atDocument = false;
    scope = [...new Set(next)];
  }
  return scope;
}

const KEYS: Record<string, string> = {
  Escape: Key.ESCAPE,
  Enter: Key.ENTER,
  Tab: Key.TAB,
  Backspace: Key.BACK_SPACE,
  Delete: Key.DELETE,
  ArrowUp: Key.ARROW_UP,
  ArrowDown: Key.ARROW_DOWN,
  ArrowLeft: Key.ARROW_LEFT,
  ArrowRight: Key.ARROW_RIGHT,
  PageUp: Key.PAGE_UP,
  PageDown: Key.PAGE_DOWN,
  Home: Key.HOME,
  End: Key.END,
  Shift: Key.SHIFT,
  Control: Key.CONTROL,
  Alt: Key.ALT,
  F4: Key.F4,
  Space: " ",
};

const keyOf = (name: string) => KEYS[name] ?? name;

/**
 * Wraps a page function for executeAsyncScript: its result, or the text of what it threw. With
 * elements, the function gets the first element that the steps find ("one") or all of them ("all").
 */
function asyncCall(source: string, withElement: false | "one" | "all"): string {
  return `const done = arguments[arguments.length - 1];
const args = [...arguments].slice(0, -1);
const find = ${findElements.toString()};
Promise.resolve()
  .then(() => {
    const fn = (${source});
    if (${JSON.stringify(withElement)} === "all") return fn(find(args[0]), args[1]);
    if (${JSON.stringify(withElement)} === "one") {
      const found = find(args[0]);
      if (found.length === 0) throw new Error("no element matches");
      return fn(found[0], args[1]);
    }
    return fn(args[0]);
  })
  .then((value) => done({ value: value === undefined ? null : value }), (error) => done({ error: String((error && error.stack) || error) }));`;
}

async function poll<T>(what: string, timeoutMs: number, attempt: () => Promise<T | undefined>): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  let lastError: unknown;
  for (;;) {
    try {
      const value = await attempt();
      if (value !== undefined) return value;
    } catch (error) {
      lastError = error;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}${lastError ? `: ${lastError}` : ""}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

class WebDriverLocator implements TestLocator {
  constructor(
    private readonly page: WebDriverPage,
    private readonly steps: Step[],
  ) {}

  private with(step: Step) {
    return new WebDriverLocator(this.page, [...this.steps, step]);
  }
  private describe() {
    return JSON.stringify(this.steps);
  }
  getByTestId(id: string) {
    return this.with({ kind: "testId", id });
  }
  getByRole(role: string, options: RoleOptions = {}) {
    return this.with({ kind: "role", role, name: options.name, exact: options.exact });
  }
  locator(selector: string) {
    return this.with({ kind: "css", css: selector });
  }
  filter(options: { hasText: string }) {
    return this.with({ kind: "hasText", text: options.hasText });
  }
  nth(index: number) {
    return this.with({ kind: "nth", index });
  }
  first() {
    return this.nth(0);
  }
  last() {
    return this.nth(-1);
  }
  async all() {
    const n = await this.count();
    return Array.from({ length: n }, (_, i) => this.nth(i));
  }
  count() {
    return this.page.evaluate((steps: Step[]) => (window as any).__find__(steps).length, this.steps);
  }

  /** Runs `fn` on the first matching element once there is one. */
  evaluate<R, A = undefined>(fn: ElementFunction<A, R>, arg?: A): Promise<R> {
    return poll(this.describe(), ACTION_TIMEOUT_MS, async () => {
      const reply = (await this.page.driver.executeAsyncScript(asyncCall(fn.toString(), "one"), this.steps, arg ?? null)) as {
        value?: R;
        error?: string;
      };
      if (reply.error !== undefined) throw new Error(reply.error);
      return reply.value as R;
    });
  }

  /** Runs `fn` on every matching element (none included), at once. */
  async evaluateAll<R, A = undefined>(fn: (elements: any[], arg: A) => R | Promise<R>, arg?: A): Promise<R> {
    const reply = (await this.page.driver.executeAsyncScript(asyncCall(fn.toString(), "all"), this.steps, arg ?? null)) as {
      value?: R;
      error?: string;
    };
    if (reply.error !== undefined) throw new Error(reply.error);
    return reply.value as R;
  }

  allTextContents() {
    return this.evaluateAll((elements: Element[]) => elements.map((e) => e.textContent ?? ""));
  }

  /**
   * The first matching element; `actionable`: once it is visible, enabled and stable (its box the
   * same over two animation frames, so that a click does not land beside a moving element).
   */
  private async element(actionable: boolean): Promise<WebElement> {
    return poll(this.describe(), ACTION_TIMEOUT_MS, async () => {
      const found = (await this.page.driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         const e = (${findElements.toString()})(arguments[0])[0];
         if (!e) return done(null);
         if (!arguments[1]) return done(e);
         const box = () => JSON.stringify(e.getBoundingClientRect());
         const first = box();
         // The next frame, or 100 ms when the engine holds frames back (a window it thinks unseen).
         const frame = (then) => {
           let ran = false;
           const once = () => { if (!ran) { ran = true; then(); } };
           (window.__realAnimationFrame__ || requestAnimationFrame)(once);
           (window.__realSetTimeout__ || setTimeout)(once, 100);
         };
         frame(() => frame(() => {
           const r = e.getBoundingClientRect();
           const style = getComputedStyle(e);
           if (r.width === 0 || r.height === 0 || style.visibility === "hidden") return done(null);
           if (e.matches(":disabled") || e.closest("[aria-disabled=true]")) return done(null);
           // Outside an open modal dialog the page is inert (also while the dialog's closing
           // animation lets the pointer through).
           let modal = null;
           try { modal = document.querySelector("dialog:modal"); } catch (error) { modal = null; }
           if (modal && !modal.contains(e)) return done(null);
           // It receives the pointer: nothing (a modal dialog's backdrop) lies over its centre.
           const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
           if (!hit || !(hit === e || e.contains(hit) || hit.contains(e))) return done(null);
           done(box() === first ? e : null);
         }));`,
        this.steps,
        actionable,
      )) as WebElement | null;
      return found ?? undefined;
    });
  }

  async click(options: { button?: "left" | "right" } = {}) {
    await poll(`a click on ${this.describe()}`, ACTION_TIMEOUT_MS, async () => {
      const element = await this.element(true);
      if (options.button === "right") {
        await this.page.driver.actions().contextClick(element).perform();
      } else {
        await element.click();
      }
      return true;
    });
  }
  async hover() {
    await this.element(true);
    const box = (await this.boundingBox())!;
    await this.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  }
  async focus() {
    await this.evaluate((e: HTMLElement) => e.focus());
  }
  async press(key: string) {
    await this.focus();
    await this.page.keyboard.press(key);
  }
  async fill(text: string) {
    await this.evaluate(
      (e: HTMLInputElement, value: string) => {
        e.focus();
        e.select();
        if (value === "") document.execCommand("delete");
        else document.execCommand("insertText", false, value);
        if (e.value !== value.slice(0, e.maxLength >= 0 ? e.maxLength : undefined)) {
          // An engine without editing commands on inputs: set the value as typed input would.
          const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
          setter.call(e, value);
          e.dispatchEvent(new InputEvent("input", { bubbles: true }));
        }
      },
      text,
    );
  }
  async check() {
    if (!(await this.isChecked())) await this.click();
  }
  async uncheck() {
    if (await this.isChecked()) await this.click();
  }
  textContent() {
    return this.evaluate((e: Element) => e.textContent);
  }
  getAttribute(name: string) {
    return this.evaluate((e: Element, n: string) => e.getAttribute(n), name);
  }
  inputValue() {
    return this.evaluate((e: HTMLInputElement) => e.value);
  }
  isDisabled() {
    return this.evaluate((e: Element) => e.matches(":disabled") || e.closest("[aria-disabled=true]") !== null);
  }
  async isEnabled() {
    return !(await this.isDisabled());
  }
  isChecked() {
    return this.evaluate((e: HTMLInputElement) =>
      e.type === "checkbox" || e.type === "radio"
        ? e.checked
        : e.getAttribute("aria-checked") === "true" || e.getAttribute("aria-pressed") === "true",
    );
  }
  async isVisible() {
    return this.page.evaluate((steps: Step[]) => {
      const e = (window as any).__find__(steps)[0] as Element | undefined;
      if (!e) return false;
      const r = e.getBoundingClientRect();
      return r.width > 0 && r.height > 0 && getComputedStyle(e).visibility !== "hidden";
    }, this.steps);
  }
  async boundingBox() {
    return this.evaluate((e: Element) => {
      const r = e.getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height };
    });
  }
  async waitFor(options: { state?: "attached" | "detached" | "visible" | "hidden"; timeout?: number } = {}) {
    const state = options.state ?? "visible";
    await poll(`${this.describe()} to be ${state}`, options.timeout ?? ACTION_TIMEOUT_MS, async () => {
      const count = await this.count();
      if (state === "attached") return count > 0 || undefined;
      if (state === "detached") return count === 0 || undefined;
      const visible = count > 0 && (await this.isVisible());
      return (state === "visible" ? visible : !visible) || undefined;
    });
  }
}

export class WebDriverPage implements TestPage {
  readonly engine = "webkit" as const;
  private pointer = { x: 0, y: 0 };
  private readonly held = new Set<string>();

  constructor(readonly driver: WebDriver) {}

  getByTestId(id: string): TestLocator {
    return new WebDriverLocator(this, [{ kind: "testId", id }]);
  }
  getByRole(role: string, options: RoleOptions = {}): TestLocator {
    return new WebDriverLocator(this, [{ kind: "role", role, name: options.name, exact: options.exact }]);
  }
  locator(selector: string): TestLocator {
    return new WebDriverLocator(this, [{ kind: "css", css: selector }]);
  }

  async evaluate<R, A = undefined>(fn: PageFunction<A, R>, arg?: A): Promise<R> {
    const reply = (await this.driver.executeAsyncScript(
      `(window).__find__ = ${findElements.toString()};\n` + asyncCall(fn.toString(), false),
      arg ?? null,
    )) as { value?: R; error?: string };
    if (reply.error !== undefined) throw new Error(reply.error);
    return reply.value as R;
  }
  $eval<R, A = undefined>(selector: string, fn: ElementFunction<A, R>, arg?: A): Promise<R> {
    return this.locator(selector).evaluate(fn, arg);
  }
  async waitForSelector(selector: string, options: { state?: "attached" | "detached" | "visible" | "hidden"; timeout?: number } = {}) {
    await this.locator(selector).waitFor({ state: options.state ?? "visible", timeout: options.timeout ?? 30000 });
  }
  async waitForFunction<A>(fn: PageFunction<A, unknown>, arg?: A, options: { timeout?: number } = {}) {
    await poll(`a condition in the page`, options.timeout ?? 30000, async () => ((await this.evaluate(fn, arg)) ? true : undefined));
  }
  waitForTimeout(ms: number) {
    return new Promise<void>((resolve) => setTimeout(resolve, ms));
  }
  async reload() {
    await this.driver.navigate().refresh();
  }
  async screenshot() {
    return Buffer.from(await this.driver.takeScreenshot(), "base64");
  }

  readonly keyboard: TestKeyboard = {
    press: async (key) => {
      const parts = key.split("+").map(keyOf);
      let actions = this.driver.actions();
      for (const part of parts) actions = actions.keyDown(part);
      for (const part of [...parts].reverse()) actions = actions.keyUp(part);
      await actions.perform();
    },
    down: async (key) => {
      this.held.add(key);
      await this.driver.actions().keyDown(keyOf(key)).perform();
    },
    up: async (key) => {
      this.held.delete(key);
      await this.driver.actions().keyUp(keyOf(key)).perform();
    },
  };

  readonly mouse: TestMouse = {
    move: async (x, y) => {
      this.pointer = { x: Math.round(x), y: Math.round(y) };
      // At once, as one move: the driver's default glides there through points in between.
      await this.driver.actions().move({ duration: 0, origin: Origin.VIEWPORT, ...this.pointer }).perform();
    },
    down: async () => {
      await this.driver.actions().move({ duration: 0, origin: Origin.VIEWPORT, ...this.pointer }).press().perform();
    },
    up: async () => {
      await this.driver.actions().move({ duration: 0, origin: Origin.VIEWPORT, ...this.pointer }).release().perform();
    },
    click: async (x, y) => {
      this.pointer = { x: Math.round(x), y: Math.round(y) };
      await this.driver.actions().move({ duration: 0, origin: Origin.VIEWPORT, ...this.pointer }).click().perform();
    },
    // WebKitWebDriver's wheel actions deliver other deltas than asked (a second turn comes out
    // larger) and drop held modifier keys, so the wheel event is dispatched at the pointer as the
    // engine would send it for a precise pixel turn. Real wheel notches are the end-to-end suite's.
    wheel: async (deltaX, deltaY) => {
      await this.evaluate(
        ({ x, y, dx, dy, shift, ctrl }) => {
          const target = document.elementFromPoint(x, y) ?? document.body;
          const event = new WheelEvent("wheel", {
            bubbles: true,
            cancelable: true,
            composed: true,
            clientX: x,
            clientY: y,
            deltaX: dx,
            deltaY: dy,
            deltaMode: 0,
            shiftKey: shift,
            ctrlKey: ctrl,
          });
          if (target.dispatchEvent(event)) window.scrollBy(dx, dy);
        },
        { ...this.pointer, dx: deltaX, dy: deltaY, shift: this.held.has("Shift"), ctrl: this.held.has("Control") },
      );
    },
  };

  readonly clock = { runFor: (ms: number) => this.evaluate(runClock, ms) };
}
