import { describe, expect, it } from "vitest";
import { openPage, setTheme, styleOf, usePageBrowser } from "../support";

const browser = usePageBrowser();

const LIGHT = { text: "rgb(16, 39, 84)", page: "rgb(178, 219, 255)", blue: "#1254ea", scheme: "normal" };
const DARK = { text: "rgb(230, 242, 255)", page: "rgb(16, 30, 54)", blue: "#83b9ff", scheme: "dark" };

async function themeOf(page: import("../support").TestPage) {
  return {
    text: await styleOf(page, "html", "color"),
    page: await styleOf(page, "html", "background-color"),
    blue: await styleOf(page, "html", "--blue"),
    scheme: await styleOf(page, "html", "color-scheme"),
  };
}

describe("themes", () => {
  it("applies the light tokens without data-theme, the dark ones on 'dark', and light again on removal", async () => {
    const app = await openPage(browser());
    try {
      expect(await themeOf(app.page)).toEqual(LIGHT);
      await setTheme(app.page, "dark");
      expect(await themeOf(app.page)).toEqual(DARK);
      expect(await styleOf(app.page, "html", "--dark-line")).toBe("#405c7e");
      await setTheme(app.page, "light");
      expect(await themeOf(app.page)).toEqual(LIGHT);
      await setTheme(app.page, "dark");
      await setTheme(app.page, null);
      expect(await themeOf(app.page)).toEqual(LIGHT);
      expect(await styleOf(app.page, "html", "--dark-line")).toBe("");
    } finally {
      await app.close();
    }
  });

  it("draws the views' building blocks from the theme", async () => {
    // Reduced motion: the colours change at once instead of through a transition.
    const app = await openPage(browser(), { reducedMotion: true });
    try {
      const muteButton = '[data-testid="mic-mute"]';
      expect(await styleOf(app.page, muteButton, "background-color")).toBe("rgba(255, 255, 255, 0.81)");
      await setTheme(app.page, "dark");
      expect(await styleOf(app.page, muteButton, "background-color")).toBe("rgb(35, 62, 97)");
      expect(await styleOf(app.page, muteButton, "color")).toBe("rgb(230, 242, 255)");
    } finally {
      await app.close();
    }
  });
});
