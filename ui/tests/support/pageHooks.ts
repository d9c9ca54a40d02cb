// What a page under test runs before its own scripts. The test server serves these functions as one
// same-origin script that it puts before the bundle in the page document, so they work in every
// engine, whatever its driver offers (WebDriver classic has no init scripts and no clock control).
// Each function runs inside the page and must not refer to anything outside its own body.

export interface PageHooksConfig {
  /** A fresh id per opened page: local storage is cleared and seeded once per id, not on reload. */
  session: string;
  /** Local storage to hold before the page starts, key to stored text. */
  storage: Record<string, string> | null;
  /** Image URLs containing one of these texts load bytes that are not a picture. */
  brokenImages: string[];
}

/** Storage seeding, the policy-violation log, images that fail to decode, and the page's first
 * drawing: `window.__firstRender__` holds the state of the still picture when #root first gets
 * content. */
export function installPageHooks(config: PageHooksConfig): void {
  const firstRender = new MutationObserver(() => {
    const root = document.getElementById("root");
    if (!root || root.childElementCount === 0) return;
    firstRender.disconnect();
    const still = root.querySelector<HTMLImageElement>(".product-still");
    (window as any).__firstRender__ = { still: still && { complete: still.complete, width: still.naturalWidth } };
  });
  firstRender.observe(document, { childList: true, subtree: true });
  const seen: string[] = [];
  (window as any).__policyViolations__ = seen;
  document.addEventListener("securitypolicyviolation", (event) =>
    seen.push(`${event.effectiveDirective} ${event.blockedURI}`),
  );
  if (sessionStorage.getItem("__seeded__") !== config.session) {
    localStorage.clear();
    for (const [key, value] of Object.entries(config.storage ?? {})) localStorage.setItem(key, value);
    sessionStorage.setItem("__seeded__", config.session);
  }
  if (config.brokenImages.length > 0) {
    const descriptor = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, "src")!;
    const notAPicture = "data:image/webp;base64," + btoa("not a picture");
    Object.defineProperty(HTMLImageElement.prototype, "src", {
      configurable: true,
      get() {
        return descriptor.get!.call(this);
      },
      set(value: string) {
        const broken = config.brokenImages.some((part) => String(value).includes(part));
        descriptor.set!.call(this, broken ? notAPicture : value);
      },
    });
  }
}

/**
 * A paused clock: timers, intervals, animation frames, `performance.now` and `Date` stand still
 * until `window.__clock__.runFor(ms)` moves them on. Animation frames come every 16 ms of clock
 * time; between two callbacks the page's promise jobs run.
 */
export function installPausedClock(start: number): void {
  type Timer = { at: number; fn: unknown; args: unknown[]; every: number | null };
  const realSetTimeout = window.setTimeout.bind(window);
  // The driver's own waits (a click waits for a still element) keep the real frames and timers.
  (window as any).__realAnimationFrame__ = window.requestAnimationFrame.bind(window);
  (window as any).__realSetTimeout__ = realSetTimeout;
  const RealDate = Date;
  let now = start;
  let nextId = 1;
  let lastFrame = start;
  const timers = new Map<number, Timer>();
  const frames = new Map<number, FrameRequestCallback>();
  const call = (fn: unknown, args: unknown[]) => {
    try {
      if (typeof fn === "function") fn(...args);
      else new Function(String(fn))();
    } catch (error) {
      realSetTimeout(() => {
        throw error;
      });
    }
  };
  const schedule = (fn: unknown, ms: unknown, args: unknown[], repeat: boolean) => {
    const delay = Math.max(0, Number(ms) || 0);
    const id = nextId++;
    timers.set(id, { at: now + delay, fn, args, every: repeat ? Math.max(1, delay) : null });
    return id;
  };
  (window as any).setTimeout = (fn: unknown, ms?: unknown, ...args: unknown[]) => schedule(fn, ms, args, false);
  (window as any).setInterval = (fn: unknown, ms?: unknown, ...args: unknown[]) => schedule(fn, ms, args, true);
  (window as any).clearTimeout = (id: number) => timers.delete(id);
  (window as any).clearInterval = (id: number) => timers.delete(id);
  (window as any).requestAnimationFrame = (fn: FrameRequestCallback) => {
    const id = nextId++;
    frames.set(id, fn);
    return id;
  };
  (window as any).cancelAnimationFrame = (id: number) => frames.delete(id);
  performance.now = () => now;
  class PausedDate extends RealDate {
    constructor(...args: unknown[]) {
      if (args.length === 0) super(now);
      else super(...(args as [string]));
    }
    static now() {
      return now;
    }
  }
  (window as any).Date = PausedDate;

  const flushJobs = () => new Promise<void>((resolve) => realSetTimeout(resolve, 0));
  async function runFor(ms: number): Promise<void> {
    const end = now + ms;
    for (;;) {
      let due: [number, Timer] | undefined;
      for (const entry of timers) if (!due || entry[1].at < due[1].at) due = entry;
      const frameAt = lastFrame + 16;
      const dueAt = due ? due[1].at : Infinity;
      if (Math.min(dueAt, frameAt) > end) break;
      if (frameAt <= dueAt) {
        now = lastFrame = frameAt;
        const callbacks = [...frames.values()];
        frames.clear();
        for (const callback of callbacks) call(callback, [now]);
      } else {
        const [id, timer] = due!;
        now = Math.max(now, timer.at);
        if (timer.every === null) timers.delete(id);
        else timer.at = now + timer.every;
        call(timer.fn, timer.args);
      }
      await flushJobs();
    }
    now = end;
    await flushJobs();
  }
  (window as any).__clock__ = { runFor };
}
