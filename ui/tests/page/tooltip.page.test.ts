import { describe, expect, it } from "vitest";
import { openPage, setTheme, styleOf, usePageBrowser, type TestLocator, type TestPage } from "../support";

const browser = usePageBrowser();

// A window that is still settling (a resize or a focus change) holds the tooltip until the pointer
// moves again, so the pointer comes back onto the element until its tooltip shows.
async function hoverUntilShown(page: TestPage, target: TestLocator, tip: TestLocator) {
  for (let attempt = 1; ; attempt++) {
    await page.mouse.move(2, 350);
    await target.hover();
    try {
      await tip.waitFor({ state: "visible", timeout: 2000 });
      return;
    } catch (error) {
      if (attempt === 4) throw error;
    }
  }
}

describe("the page's own tooltips", () => {
  it("show an element's title in the theme, and go on a press and on a key", async () => {
    const app = await openPage(browser(), { reducedMotion: true });
    try {
      const { page } = app;
      const tip = page.locator(".page-tooltip");
      const tabs = page.locator(".audio-nav button");
      await setTheme(page, "dark");

      await hoverUntilShown(page, tabs.nth(2), tip);
      expect(await tip.textContent()).toBe(await tabs.nth(2).getAttribute("title"));
      expect(await styleOf(page, ".page-tooltip", "background-color")).toBe("rgb(28, 52, 85)");
      expect(await styleOf(page, ".page-tooltip", "color")).toBe("rgb(220, 233, 250)");

      await tabs.nth(2).click();
      await tip.waitFor({ state: "hidden" });

      await hoverUntilShown(page, tabs.nth(1), tip);
      expect(await tip.textContent()).toBe(await tabs.nth(1).getAttribute("title"));
      await page.keyboard.press("Shift");
      await tip.waitFor({ state: "hidden" });
    } finally {
      await app.close();
    }
  });
});
