// The main views as WebKitGTK (the engine the program ships) paints them, compared with reviewed
// reference images (tests/page/reference) by a perceptual tolerance, so that a layout or painting
// fault fails a test. SV_UPDATE_REFERENCES=1 writes the pictures taken as the new references (review
// them before committing); a failed comparison leaves the picture taken and the difference in
// test-results/screenshots.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { resolve } from "node:path";
import pixelmatch from "pixelmatch";
import { PNG } from "pngjs";
import { describe, expect, it } from "vitest";
import { openPage, pageEngine, usePageBrowser, type OpenPageOptions, type TestPage } from "../support";

const browser = usePageBrowser();
const REFERENCES = resolve(__dirname, "reference");
const RESULTS = resolve(__dirname, "../../test-results/screenshots");
/** Per-pixel colour tolerance (pixelmatch's perceptual YIQ distance) and the share of pixels that may differ. */
const PIXEL_THRESHOLD = 0.1;
const MAX_DIFFERING_SHARE = 0.002;
/** How long a view that differs is taken again before it is judged. */
const SETTLE_TIMEOUT_MS = 10000;

async function atRest(page: TestPage) {
  await page.mouse.move(2, 350); // off every control, so that nothing is hovered
  await page.evaluate(async () => {
    // The headset picture is left out: the engine scales the large photo with a quality that
    // depends on its load (its box is measured by dial.page.test.ts). A style rule rather than the
    // element's own style, so that a picture drawn anew is hidden too.
    if (!document.getElementById("sv-screenshot-rules")) {
      const rules = document.createElement("style");
      rules.id = "sv-screenshot-rules";
      rules.textContent = ".product-picture { visibility: hidden !important; }";
      document.head.append(rules);
    }
    const atMost = (ms: number, promise: Promise<unknown>) =>
      Promise.race([promise, new Promise((done) => setTimeout(done, ms))]);
    await Promise.all([...document.images].map((image) => atMost(5000, image.decode().catch(() => undefined))));
    // Two frames painted, or 200 ms where the engine holds frames back.
    await atMost(200, new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(null)))));
  });
}

/** The dial and the profile button stand once the device's state has been read. */
async function mainViewDrawn(page: TestPage) {
  await page.waitForSelector(".dial .knob", { state: "attached" });
  await page.waitForSelector("[data-testid=profile]");
}

/** The share of pixels of `taken` unlike `reference`, with the picture of the difference. */
function compare(reference: PNG, taken: PNG) {
  expect([taken.width, taken.height]).toEqual([reference.width, reference.height]);
  const diff = new PNG({ width: taken.width, height: taken.height });
  const differing = pixelmatch(reference.data, taken.data, diff.data, taken.width, taken.height, {
    threshold: PIXEL_THRESHOLD,
  });
  return { share: differing / (taken.width * taken.height), diff };
}

async function matchesReference(page: TestPage, name: string) {
  await mainViewDrawn(page);
  await atRest(page);
  const path = resolve(REFERENCES, `${name}.png`);
  if (process.env.SV_UPDATE_REFERENCES === "1") {
    mkdirSync(REFERENCES, { recursive: true });
    writeFileSync(path, await page.screenshot());
    return;
  }
  expect(existsSync(path), `the reference ${path}`).toBe(true);
  const reference = PNG.sync.read(readFileSync(path));
  // On a loaded machine the engine can hand back a frame painted before the page's last changes
  // reached the screen (the dial not yet drawn, a picture not yet hidden), however long the page
  // has waited for its frames. So the view is taken again until it matches or the time is up; a
  // view drawn wrong stays wrong, and the last picture taken is the one judged.
  const deadline = Date.now() + SETTLE_TIMEOUT_MS;
  let taken = PNG.sync.read(await page.screenshot());
  let { share, diff } = compare(reference, taken);
  while (share > MAX_DIFFERING_SHARE && Date.now() < deadline) {
    await atRest(page);
    taken = PNG.sync.read(await page.screenshot());
    ({ share, diff } = compare(reference, taken));
  }
  if (share > MAX_DIFFERING_SHARE) {
    mkdirSync(RESULTS, { recursive: true });
    writeFileSync(resolve(RESULTS, `${name}.png`), PNG.sync.write(taken));
    writeFileSync(resolve(RESULTS, `${name}.diff.png`), PNG.sync.write(diff));
  }
  expect(share, `pixels of ${name} unlike the reference`).toBeLessThanOrEqual(MAX_DIFFERING_SHARE);
}

const PREFS = (theme: "light" | "dark") => ({ "sonvexa-orbit-v1": JSON.stringify({ theme, intro: false }) });
const MOVED_BANDS = [6, 4, 1, -2, -4, 0, 3, 7, 5, -6];

const open = (theme: "light" | "dark", options: OpenPageOptions = {}) =>
  openPage(browser(), { reducedMotion: true, storage: PREFS(theme), ...options });

describe.runIf(pageEngine() === "webkit")("the main views in WebKitGTK", () => {
  it.each(["light", "dark"] as const)("main view, %s theme", async (theme) => {
    const app = await open(theme);
    try {
      await app.webview.waitForCalls("diagnostics");
      await app.page.waitForSelector(".dial .knob", { state: "attached" });
      await matchesReference(app.page, `main-${theme}`);
    } finally {
      await app.close();
    }
  });

  it.each([
    ["sound", "rail-sound"],
    ["equalizer", "rail-eq"],
    ["surround", "rail-radio"],
  ])("panel %s", async (name, rail) => {
    const app = await open("light", { world: { equalizer: { enabled: true, bands: MOVED_BANDS } } });
    try {
      await app.webview.waitForCalls("diagnostics");
      await app.page.getByTestId(rail).click();
      if (name === "equalizer") await app.page.waitForSelector(".eq-band");
      if (name === "surround") await app.webview.waitForCalls("driver_effects");
      await app.page.waitForFunction(() => !document.querySelector(".audio-panel [aria-busy=true]"));
      await matchesReference(app.page, `panel-${name}`);
    } finally {
      await app.close();
    }
  });

  it("panel Профили, dark theme", async () => {
    const app = await open("dark");
    try {
      await app.page.getByTestId("profile").click();
      await app.page.getByTestId("manage-profiles").click();
      await app.page.waitForSelector("[data-testid=profile-manager]");
      await matchesReference(app.page, "panel-profiles-dark");
    } finally {
      await app.close();
    }
  });

  it.each([
    ["settings", "settings"],
    ["diagnostics", "status"],
  ])("dialog %s", async (name, opener) => {
    const app = await open("light");
    try {
      await app.webview.waitForCalls("diagnostics");
      await app.page.getByTestId(opener).click();
      if (name === "diagnostics") await app.page.waitForSelector(".report table");
      await app.webview.waitForCalls("autostart");
      await matchesReference(app.page, `dialog-${name}`);
    } finally {
      await app.close();
    }
  });
});
