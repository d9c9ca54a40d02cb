import { describe, expect, it } from "vitest";
import type { TestPage as Page } from "../support";
import { openPage, usePageBrowser } from "../support";

const browser = usePageBrowser();

const runningAnimations = (page: Page, selector: string) =>
  page.$eval(selector, (element) =>
    element.getAnimations({ subtree: true }).map((a: Animation) => (a as CSSAnimation).animationName ?? "transition"),
  );

/** The animation that the style gives the element (whether or not it still runs: it is short). */
const styledAnimation = (page: Page, selector: string) =>
  page.$eval(selector, (element) => {
    const style = getComputedStyle(element);
    return `${style.animationName} ${style.animationDuration}`;
  });

const opacity = (page: Page, selector: string) =>
  page.$eval(selector, (element) => Number(getComputedStyle(element).opacity));

/**
 * Puts the product picture's starting mark into the stage, as the dial does while its intro runs;
 * with `hold`, the animations it starts are paused at once, so that their first state can be read
 * however slowly the test goes on.
 */
const markIntro = (page: Page, hold = false) =>
  page.evaluate((pause) => {
    const picture = document.createElement("div");
    picture.className = "product-picture";
    picture.dataset.starting = "true";
    document.querySelector(".stage")!.append(picture);
    if (pause) for (const animation of document.getAnimations()) animation.pause();
  }, hold);

// The intro off: the page's own intro would run the reveal from the page's start.
const INTRO_OFF = { "sonvexa-orbit-v1": JSON.stringify({ intro: false }) };

describe("motion", () => {
  it("animates the panel and dialog opening and the intro reveal when motion is allowed", async () => {
    const app = await openPage(browser(), { storage: INTRO_OFF });
    try {
      const { page } = app;
      await page.getByTestId("rail-sound").click();
      expect(await styledAnimation(page, ".audio-panel")).toBe("panel-open 0.18s");
      await page.getByTestId("settings").click();
      expect(await styledAnimation(page, "dialog")).toBe("dialog-open 0.18s");
      await page.keyboard.press("Escape");

      await page.waitForSelector("dialog", { state: "hidden" });
      await markIntro(page, true);
      expect(await runningAnimations(page, ".controls")).toContain("reveal");
      expect(await opacity(page, ".controls")).toBe(0); // held during the 1 s delay
      expect(await opacity(page, ".status")).toBe(0);
    } finally {
      await app.close();
    }
  });

  it("with reduced motion shows panels, dialog and the intro's elements at once", async () => {
    const app = await openPage(browser(), { reducedMotion: true, storage: INTRO_OFF });
    try {
      const { page } = app;
      await page.getByTestId("rail-sound").click();
      expect(await runningAnimations(page, ".audio-panel")).toEqual([]);
      expect(await styledAnimation(page, ".audio-panel")).toMatch(/^none /);
      expect(await opacity(page, ".audio-panel")).toBe(1);
      await page.getByTestId("settings").click();
      expect(await runningAnimations(page, "dialog")).toEqual([]);
      expect(await styledAnimation(page, "dialog")).toMatch(/^none /);
      expect(await opacity(page, "dialog")).toBe(1);
      await page.keyboard.press("Escape");

      await markIntro(page);
      expect(await runningAnimations(page, "main")).toEqual([]);
      expect(await opacity(page, ".controls")).toBe(1);
      // Hovering a button changes its colours at once, without a transition.
      await page.getByTestId("settings").hover();
      expect(await runningAnimations(page, ".controls")).toEqual([]);
    } finally {
      await app.close();
    }
  });

  it("a closing element takes no pointer input", async () => {
    const app = await openPage(browser());
    try {
      await app.page.getByTestId("rail-sound").click();
      await app.page.$eval(".audio-panel", (panel) => panel.setAttribute("data-closing", "true"));
      expect(await app.page.$eval(".audio-panel", (p) => getComputedStyle(p).pointerEvents)).toBe("none");
    } finally {
      await app.close();
    }
  });
});
