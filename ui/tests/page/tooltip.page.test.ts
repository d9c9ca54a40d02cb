import { describe, expect, it } from "vitest";
import { openPage, setTheme, styleOf, usePageBrowser } from "../support";

const browser = usePageBrowser();

describe("the page's own tooltips", () => {
  it("show an element's title in the theme, and go on a press and on a key", async () => {
    const app = await openPage(browser(), { reducedMotion: true });
    try {
      const { page } = app;
      const tip = page.locator(".page-tooltip");
      const tabs = page.locator(".audio-nav button");
      await setTheme(page, "dark");

      await tabs.nth(2).hover();
      await tip.waitFor({ state: "visible" });
      expect(await tip.textContent()).toBe(await tabs.nth(2).getAttribute("title"));
      expect(await styleOf(page, ".page-tooltip", "background-color")).toBe("rgb(28, 52, 85)");
      expect(await styleOf(page, ".page-tooltip", "color")).toBe("rgb(220, 233, 250)");

      await tabs.nth(2).click();
      await tip.waitFor({ state: "hidden" });

      await tabs.nth(1).hover();
      await tip.waitFor({ state: "visible" });
      expect(await tip.textContent()).toBe(await tabs.nth(1).getAttribute("title"));
      await page.keyboard.press("Shift");
      await tip.waitFor({ state: "hidden" });
    } finally {
      await app.close();
    }
  });
});
