import { describe, expect, it } from "vitest";
import type { TestPage as Page } from "../support";
import {
  boxOf,
  defaultWorld,
  openPage,
  openView,
  styleOf,
  usePageBrowser,
  type FakeWorld,
  type OpenViewOptions,
} from "../support";

const browser = usePageBrowser();

// Reduced motion: the dial is measured and used at rest, without the intro.
const open = (options: OpenViewOptions = {}) => openView(browser(), "dial", { reducedMotion: true, ...options });

const speakers = (patch: Partial<NonNullable<FakeWorld["speakers"]>>) => ({
  ...defaultWorld().speakers!,
  ...patch,
});

/** The client point `radius` dial widths from the dial's centre, `angle` degrees clockwise from the top. */
async function dialPoint(page: Page, angle: number, radius = 0.45): Promise<[number, number]> {
  const box = (await page.getByTestId("dial").boundingBox())!;
  const rad = (angle * Math.PI) / 180;
  return [
    box.x + box.width / 2 + Math.sin(rad) * radius * box.width,
    box.y + box.height / 2 - Math.cos(rad) * radius * box.width,
  ];
}

async function drag(page: Page, angles: number[], radius = 0.45) {
  const [first, ...rest] = angles;
  await page.mouse.move(...(await dialPoint(page, first, radius)));
  await page.mouse.down();
  for (const angle of rest) await page.mouse.move(...(await dialPoint(page, angle, radius)));
  await page.mouse.up();
}

const dialState = (page: Page) =>
  page.evaluate(() => {
    const dial = document.querySelector<SVGSVGElement>(".dial")!;
    return {
      value: dial.getAttribute("aria-valuenow"),
      disabled: dial.getAttribute("aria-disabled"),
      filled: dial.querySelectorAll(".tick.filled").length,
      knob: dial.querySelector(".knob") !== null,
      reading: document.querySelector("[data-testid=dial-value]")!.textContent,
      cursor: getComputedStyle(dial).cursor,
    };
  });

/** The volumes of the `set_audio` changes sent so far. */
const volumesSent = async (app: { webview: { calls(c: string): Promise<{ args: any }[]> } }) =>
  (await app.webview.calls("set_audio")).map((call) => {
    expect(call.args.target).toBe("speakers");
    return call.args.change.volume;
  });

/** Records for every wheel event whether a handler prevented its default action. */
const watchWheelDefaults = (page: Page) =>
  page.evaluate(() => {
    const seen: boolean[] = [];
    (window as any).__wheelPrevented__ = seen;
    window.addEventListener("wheel", (event) => seen.push(event.defaultPrevented), { passive: true });
  });
const wheelDefaults = (page: Page): Promise<boolean[]> => page.evaluate(() => (window as any).__wheelPrevented__);

describe("the volume dial", () => {
  it("shows the speakers' volume and mutes and unmutes them", async () => {
    const app = await open();
    try {
      const { page } = app;
      await expect.poll(() => dialState(page)).toEqual({
        value: "35",
        disabled: null,
        filled: 36,
        knob: true,
        reading: "35%",
        cursor: "crosshair",
      });
      const mute = page.getByTestId("speakers-mute");
      expect(await mute.getAttribute("title")).toBe("Выключить звук");
      expect(await mute.getAttribute("aria-pressed")).toBe("false");
      expect(await styleOf(page, ".tick.filled", "stroke")).toBe("rgb(18, 84, 234)");

      await mute.click();
      const [call] = await app.webview.waitForCalls("set_audio");
      expect(call.args).toEqual({ target: "speakers", change: { muted: true } });
      await expect.poll(() => mute.getAttribute("aria-pressed")).toBe("true");
      expect(await mute.getAttribute("title")).toBe("Включить звук");
      expect(await mute.locator("svg").getAttribute("data-icon")).toBe("silent");
      expect(await styleOf(page, ".tick.filled", "stroke")).toBe("rgb(101, 126, 170)"); // the muted accent

      await mute.click();
      await app.webview.waitForCalls("set_audio", 2);
      await expect.poll(() => mute.getAttribute("aria-pressed")).toBe("false");
    } finally {
      await app.close();
    }
  });

  it.each<[string, Partial<FakeWorld>, object, boolean]>([
    ["no speakers endpoint", { speakers: null }, { value: null, filled: 0, knob: false, reading: "—" }, true],
    ["a volume of null", { speakers: speakers({ volume: null }) }, { value: null, filled: 0, knob: false, reading: "—" }, false],
    ["a speakers endpoint that is not writable", { speakers: speakers({ writable: false }) }, { value: "35", filled: 36, knob: true, reading: "35%" }, true],
    ["a mute state of null", { speakers: speakers({ volume: null, muted: null }) }, { value: null, reading: "—" }, true],
  ])("with %s is disabled and ignores every input", async (_, world, shows, muteDisabled) => {
    const app = await open({ world });
    try {
      const { page } = app;
      await app.webview.waitForCalls("diagnostics");
      await expect.poll(() => dialState(page)).toMatchObject({ ...shows, disabled: "true", cursor: "auto" });
      expect(await page.getByTestId("speakers-mute").isDisabled()).toBe(muteDisabled);

      await page.getByTestId("dial").focus();
      expect(await page.evaluate(() => document.activeElement?.tagName)).toBe("BODY");
      await drag(page, [0, 40]);
      await page.mouse.move(...(await dialPoint(page, 0, 0.2)));
      await page.mouse.wheel(0, 200);
      await page.keyboard.press("ArrowUp");
      expect(await app.webview.calls("set_audio")).toEqual([]);
    } finally {
      await app.close();
    }
  });

  it("a press on the ring sets its value, and a drag follows the pointer without jumping across the gap", async () => {
    const app = await open();
    try {
      const { page } = app;
      await expect.poll(() => dialState(page)).toMatchObject({ value: "35" });
      await drag(page, [0]); // the top: 50
      await expect.poll(() => volumesSent(app)).toEqual([50]);

      // Presses off the ring start nothing: near the centre, outside the ring, in the bottom gap.
      await drag(page, [20, 60], 0.3);
      await drag(page, [20, 60], 0.53);
      await drag(page, [160, 120]);
      expect(await volumesSent(app)).toEqual([50]);

      // Up to 100, on into the gap and round to the far side, where 0 would be.
      await drag(page, [120, 130, 140, 160, 180, -170, -150, -140]);
      await expect.poll(() => dialState(page)).toMatchObject({ value: "100", reading: "100%" });
      expect((await app.webview.world()).speakers?.volume).toBe(100);
      expect(await volumesSent(app)).not.toContain(0);

      await drag(page, [-140]);
      await expect.poll(() => dialState(page)).toMatchObject({ value: "0", filled: 1 });
      expect((await volumesSent(app)).at(-1)).toBe(0);
    } finally {
      await app.close();
    }
  });

  it("turns by 2 per wheel notch over its face and leaves other wheel turns to the page", async () => {
    const app = await open();
    try {
      const { page } = app;
      await expect.poll(() => dialState(page)).toMatchObject({ value: "35" });
      await watchWheelDefaults(page);

      await page.mouse.move(...(await dialPoint(page, 30, 0.2)));
      await page.mouse.wheel(0, 100);
      await expect.poll(() => volumesSent(app)).toEqual([33]);
      await expect.poll(() => dialState(page)).toMatchObject({ value: "33" });
      await page.mouse.wheel(0, -200);
      await expect.poll(() => volumesSent(app)).toEqual([33, 37]);

      // Mostly sideways; then with Shift held; then in a corner of the square, outside the face.
      await page.mouse.wheel(150, 100);
      await page.keyboard.down("Shift");
      await page.mouse.wheel(0, 100);
      await page.keyboard.up("Shift");
      const box = await boxOf(page.getByTestId("volume-dial"));
      await page.mouse.move(box.x + 4, box.y + 4);
      await page.mouse.wheel(0, 100);

      await expect.poll(() => wheelDefaults(page)).toHaveLength(5);
      expect(await wheelDefaults(page)).toEqual([true, true, false, false, false]);
      expect(await volumesSent(app)).toEqual([33, 37]);
    } finally {
      await app.close();
    }
  });

  it("arrow keys step from the value on its way, and a held reply does not move the dial back", async () => {
    const app = await open({ hold: ["set_audio"] });
    try {
      const { page } = app;
      await expect.poll(() => dialState(page)).toMatchObject({ value: "35" });
      await page.getByTestId("dial").focus();
      await page.keyboard.press("ArrowUp");
      await page.keyboard.press("ArrowRight");
      await page.keyboard.press("ArrowUp");
      await page.keyboard.press("PageUp"); // left alone
      expect(await dialState(page)).toMatchObject({ value: "38", reading: "38%" });

      // The first change (36) is in flight; 37 and then 38 waited under one key and go out as 38.
      await app.webview.waitForCalls("set_audio");
      await app.webview.resolve("set_audio");
      expect(await dialState(page)).toMatchObject({ value: "38" });
      await app.webview.waitForCalls("set_audio", 2);
      await app.webview.resolve("set_audio");
      await expect.poll(() => volumesSent(app)).toEqual([36, 38]);
      await expect.poll(() => dialState(page)).toMatchObject({ value: "38", filled: 39 });

      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("ArrowLeft");
      await app.webview.waitForCalls("set_audio", 3);
      await app.webview.resolve("set_audio");
      await app.webview.waitForCalls("set_audio", 4);
      await app.webview.resolve("set_audio");
      await expect.poll(() => volumesSent(app)).toEqual([36, 38, 37, 36]);
    } finally {
      await app.close();
    }
  });

  it("takes the press away from the keyboard focus, and shows keyboard focus on the knob", async () => {
    const app = await open();
    try {
      const { page } = app;
      await expect.poll(() => dialState(page)).toMatchObject({ value: "35" });
      await page.getByTestId("harness-replay").focus();
      await page.keyboard.press("Tab");
      expect(await page.evaluate(() => document.activeElement?.getAttribute("data-testid"))).toBe("dial");
      expect(await styleOf(page, ".knob", "stroke-width")).toBe("5px");
      expect(await styleOf(page, ".dial", "outline-style")).toBe("none");

      await drag(page, [0]);
      expect(await page.evaluate(() => document.activeElement?.tagName)).toBe("BODY");
      expect(await styleOf(page, ".knob", "stroke-width")).toBe("3px");
    } finally {
      await app.close();
    }
  });

  it.each([
    // stage 494 px high: 98 % of it, less than 960 − 2 × 164 and 600
    [{ width: 960, height: 700 }, 484],
    // stage 328 px high, rail 65 px: 440 − 2 × 65
    [{ width: 440, height: 480 }, 310],
    [{ width: 1600, height: 1200 }, 600],
  ])("at %j is a square of %d px with the picture in its upper middle", async (viewport, size) => {
    const app = await open({ viewport });
    try {
      const { page } = app;
      const dial = await boxOf(page.getByTestId("volume-dial"));
      expect(dial.width).toBe(size);
      expect(dial.height).toBe(size);
      const picture = await boxOf(page.getByTestId("product-picture"));
      expect(picture.width).toBeCloseTo(0.61 * size, -0.5);
      expect(picture.height).toBe(picture.width);
      expect(picture.x - dial.x).toBeCloseTo((dial.width - picture.width) / 2, -0.5);
      expect(picture.y - dial.y).toBeCloseTo(0.16 * size, -0.5);
      const reading = await boxOf(page.locator(".dial-reading"));
      expect(dial.y + dial.height - (reading.y + reading.height)).toBeCloseTo(0.02 * size, -0.5);
    } finally {
      await app.close();
    }
  });
});

describe("in the page", () => {
  it("sits in the middle of the stage and takes the wheel and the pointer", async () => {
    const app = await openPage(browser(), { reducedMotion: true });
    try {
      const { page } = app;
      await expect.poll(() => dialState(page)).toMatchObject({ value: "35" });
      const stage = await boxOf(page.locator(".stage"));
      const dial = await boxOf(page.getByTestId("volume-dial"));
      expect(dial.x + dial.width / 2).toBeCloseTo(stage.x + stage.width / 2, -0.5);
      expect(dial.y + dial.height / 2).toBeCloseTo(stage.y + stage.height / 2, -0.5);

      await page.mouse.move(...(await dialPoint(page, 0, 0.2)));
      await page.mouse.wheel(0, 100);
      await expect.poll(() => volumesSent(app)).toEqual([33]);
      await drag(page, [-140, -112]); // 0, then 10
      await expect.poll(() => dialState(page)).toMatchObject({ value: "10", reading: "10%" });
    } finally {
      await app.close();
    }
  });
});
