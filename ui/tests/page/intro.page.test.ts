import { describe, expect, it } from "vitest";
import type { TestPage as Page } from "../support";
import { openPage, openView, usePageBrowser, type OpenViewOptions } from "../support";

const browser = usePageBrowser();

// A paused clock: the intro advances only by `page.clock.runFor`.
const open = (options: OpenViewOptions = {}) => openView(browser(), "dial", { pausedClock: true, ...options });

/** What the intro has written on the picture's elements, and the starting mark. */
const picture = (page: Page) =>
  page.evaluate(() => {
    const box = document.querySelector<HTMLElement>(".product-picture")!;
    const sprite = box.querySelector<HTMLElement>(".product-sprite")!;
    const still = box.querySelector<HTMLImageElement>(".product-still")!;
    return {
      starting: box.dataset.starting ?? null,
      transform: box.style.transform,
      spriteImage: sprite.style.backgroundImage,
      // Percentages to two decimals: engines print them with different precision.
      spritePosition: sprite.style.backgroundPosition.replace(/[\d.]+/g, (n) => String(Math.round(Number(n) * 100) / 100)),
      spriteOpacity: sprite.style.opacity,
      stillOpacity: still.style.opacity,
      stillShown: getComputedStyle(still).opacity,
      still: still.getAttribute("src"),
      reveal: [".dial", ".dial-reading"].map((selector) =>
        document
          .querySelector(selector)!
          .getAnimations()
          .map((a) => (a as CSSAnimation).animationName),
      ),
    };
  });

/** Waits until both pictures are decoded and the first frame is drawn; no fake time passes. */
async function firstFrame(page: Page) {
  // Decoding the two large pictures is real work, slow on a loaded machine.
  await expect.poll(async () => (await picture(page)).spriteOpacity, { timeout: 15000 }).toBe("1");
}

const FRAME_36 = "0% 57.14%"; // column 0, row 4

describe("the intro", () => {
  it("turns the headset from frame 36 into the still picture", async () => {
    const app = await open();
    try {
      const { page } = app;
      expect(await picture(page)).toMatchObject({ starting: "true", stillShown: "0", reveal: [["reveal"], ["reveal"]] });
      await firstFrame(page);
      expect(await picture(page)).toMatchObject({
        starting: "true",
        spritePosition: FRAME_36,
        stillOpacity: "0",
        transform: "translateY(26px) scale(0.17)",
      });

      await page.clock.runFor(900);
      const halfway = await picture(page);
      expect(halfway.spritePosition).not.toBe(FRAME_36);
      expect(halfway.stillOpacity).toBe("0");
      const scale = Number(/scale\(([\d.]+)\)/.exec(halfway.transform)![1]);
      expect(scale).toBeGreaterThan(0.5);
      expect(scale).toBeLessThan(1);

      await page.clock.runFor(1000);
      expect(await picture(page)).toMatchObject({
        starting: null,
        transform: "",
        spritePosition: "",
        spriteOpacity: "",
        stillOpacity: "",
        stillShown: "1",
        reveal: [[], []],
      });
    } finally {
      await app.close();
    }
  });

  it.each<[string, OpenViewOptions]>([
    ["with reduced motion", { reducedMotion: true }],
    ["with the intro off", { query: "intro=0" }],
  ])("%s shows the still picture at once", async (_, options) => {
    const app = await open(options);
    try {
      expect(await picture(app.page)).toMatchObject({
        starting: null,
        spriteImage: "",
        transform: "",
        stillShown: "1",
        reveal: [[], []],
      });
    } finally {
      await app.close();
    }
  });

  it("shows the still picture at once when the sprite sheet cannot be decoded", async () => {
    const app = await open({ brokenImages: ["/white-spin-"] });
    try {
      // No fake time passes: the intro ends as soon as the decoding fails.
      await expect.poll(async () => (await picture(app.page)).starting).toBeNull();
      expect(await picture(app.page)).toMatchObject({ spritePosition: "", stillShown: "1" });
    } finally {
      await app.close();
    }
  });

  it("plays again from the start on replay", async () => {
    const app = await open({ query: "intro=0" });
    try {
      const { page } = app;
      await page.getByTestId("harness-replay").click();
      expect((await picture(page)).starting).toBe("true");
      await firstFrame(page);
      expect((await picture(page)).spritePosition).toBe(FRAME_36);
      await page.clock.runFor(2000);
      expect((await picture(page)).starting).toBeNull();

      await page.getByTestId("harness-replay").click();
      expect((await picture(page)).starting).toBe("true");
      await firstFrame(page);
      expect((await picture(page)).spritePosition).toBe(FRAME_36);
    } finally {
      await app.close();
    }
  });

  it("starts again without the starting mark when the colour changes, and stops when it is turned off", async () => {
    const app = await open();
    try {
      const { page } = app;
      await firstFrame(page);
      await page.clock.runFor(600);
      await page.getByTestId("harness-black").click();
      await firstFrame(page);
      expect(await picture(page)).toMatchObject({ starting: null, spritePosition: FRAME_36, stillOpacity: "0" });
      expect((await picture(page)).spriteImage).toContain("black-spin-");
      expect((await picture(page)).still).toMatch(/\/black-[^/]*\.webp$/);

      await page.clock.runFor(600);
      await page.getByTestId("harness-intro").click();
      expect(await picture(page)).toMatchObject({
        starting: null,
        spriteImage: "",
        transform: "",
        spriteOpacity: "",
        stillShown: "1",
      });
    } finally {
      await app.close();
    }
  });
});

describe("in the page", () => {
  it("shows the stored colour without the intro when it is off, and replays it from the settings", async () => {
    const app = await openPage(browser(), { storage: { "sonvexa-orbit-v1": '{"intro":false,"black":true}' } });
    try {
      const { page } = app;
      await expect.poll(() => page.getByTestId("dial-value").textContent()).toBe("35%");
      expect(await picture(page)).toMatchObject({ starting: null, spriteImage: "", stillShown: "1" });
      expect((await picture(page)).still).toMatch(/\/black-[^/]*\.webp$/);

      await page.getByTestId("settings").click();
      await page.getByTestId("replay").click();
      expect((await picture(page)).starting).toBe("true");
      expect((await picture(page)).spriteImage).toContain("black-spin-");
      await expect.poll(async () => (await picture(page)).starting, { timeout: 10000 }).toBeNull();
      expect((await picture(page)).stillShown).toBe("1");
    } finally {
      await app.close();
    }
  });

  // Otherwise the engine paints the dial first and the picture, 16 megapixels to decode, after it.
  it.each([
    ["with the intro off", { intro: false, black: false }, false, 3899],
    ["with reduced motion", { intro: true, black: true }, true, 3920],
  ])("%s draws the page first with its still picture already there", async (_, prefs, reducedMotion, width) => {
    const app = await openPage(browser(), { reducedMotion, storage: { "sonvexa-orbit-v1": JSON.stringify(prefs) } });
    try {
      const first = await app.page.evaluate(() => (window as any).__firstRender__);
      expect(first).toEqual({ still: { complete: true, width } });
    } finally {
      await app.close();
    }
  });

  it("draws the page with the intro off even when its still picture cannot be decoded", async () => {
    const app = await openPage(browser(), { brokenImages: ["white"], storage: { "sonvexa-orbit-v1": '{"intro":false}' } });
    try {
      expect(await app.page.locator(".product-still").count()).toBe(1);
    } finally {
      await app.close();
    }
  });
});
