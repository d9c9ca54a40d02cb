// The page's drop-down lists (the headset colour in the settings dialog, the equalizer's presets):
// drawn by the page in its theme when open, and answering the pointer and the keyboard as a select.
import { describe, expect, it } from "vitest";
import { dialogOpen, openPage, openView, usePageBrowser, type PageUnderTest, type TestPage } from "../support";

const browser = usePageBrowser();
const PREFS = "sonvexa-orbit-v1";

const colour = (app: PageUnderTest) => app.page.getByTestId("headset-colour");
const storedBlack = (page: TestPage) => page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? "{}").black, PREFS);
const listOpen = (page: TestPage) => page.evaluate(() => document.querySelector('[role="listbox"]') !== null);

/** How the open list stands: its surface, where it lies, and what is drawn at its options. */
const openList = (page: TestPage) =>
  page.$eval('[role="listbox"]', (list: HTMLElement) => {
    const box = list.getBoundingClientRect();
    const options = [...list.querySelectorAll('[role="option"]')].map((option) => {
      const at = option.getBoundingClientRect();
      const hit = document.elementFromPoint(at.left + at.width / 2, at.top + at.height / 2);
      return { text: option.textContent, onTop: hit === option };
    });
    return {
      background: getComputedStyle(list).backgroundColor,
      inWindow: box.top >= 0 && box.left >= 0 && box.bottom <= innerHeight && box.right <= innerWidth,
      options,
    };
  });

async function withSettings(theme: "light" | "dark", body: (app: PageUnderTest) => Promise<void>) {
  const app = await openPage(browser(), { reducedMotion: true, storage: { [PREFS]: JSON.stringify({ theme }) } });
  try {
    await app.page.getByTestId("settings").click();
    await expect.poll(() => dialogOpen(app.page)).toBe(true);
    await body(app);
  } finally {
    await app.close();
  }
}

describe("a drop-down list", () => {
  it("opens in the page's theme above the dialog, and a click on an option chooses it", async () => {
    for (const [theme, surface] of [
      ["dark", "rgb(21, 42, 71)"],
      ["light", "rgb(246, 251, 255)"],
    ] as const) {
      await withSettings(theme, async (app) => {
        const { page } = app;
        await colour(app).click();
        expect(await colour(app).getAttribute("aria-expanded")).toBe("true");
        expect(await openList(page)).toEqual({
          background: surface,
          inWindow: true,
          options: [
            { text: "Белый", onTop: true },
            { text: "Чёрный", onTop: true },
          ],
        });
        await page.getByRole("option", { name: "Чёрный" }).click();
        expect(await listOpen(page)).toBe(false);
        expect(await colour(app).textContent()).toBe("Чёрный");
        expect(await storedBlack(page)).toBe(true);
        expect(await page.evaluate(() => document.activeElement?.getAttribute("data-testid"))).toBe("headset-colour");
      });
    }
  });

  it("answers the keys of a select, and Escape closes the list alone", async () => {
    await withSettings("light", async (app) => {
      const { page } = app;
      await colour(app).focus();
      await page.keyboard.press("ArrowDown");
      expect([await colour(app).textContent(), await storedBlack(page)]).toEqual(["Чёрный", true]);
      await page.keyboard.press("ArrowUp");
      expect([await colour(app).textContent(), await storedBlack(page)]).toEqual(["Белый", false]);

      await page.keyboard.press("Space");
      expect(await listOpen(page)).toBe(true);
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("Escape");
      expect(await listOpen(page)).toBe(false);
      expect(await dialogOpen(page)).toBe(true);
      expect(await colour(app).textContent()).toBe("Белый");

      await page.keyboard.press("Enter");
      await page.keyboard.press("ArrowDown");
      expect(await page.$eval('[aria-selected="true"]', (option) => option.textContent)).toBe("Белый");
      await page.keyboard.press("Enter");
      expect([await listOpen(page), await colour(app).textContent()]).toEqual([false, "Чёрный"]);
    });
  });

  it("closes without a change on a press outside, which goes no further, and chooses on a release", async () => {
    await withSettings("light", async (app) => {
      const { page } = app;
      await colour(app).click();
      await page.mouse.click(20, 20); // the dialog's backdrop: it would close the dialog
      expect(await listOpen(page)).toBe(false);
      expect(await dialogOpen(page)).toBe(true);
      expect(await colour(app).textContent()).toBe("Белый");

      // Pressed on the button, dragged onto an option and released there.
      const from = (await colour(app).boundingBox())!;
      await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
      await page.mouse.down();
      const option = (await page.getByRole("option", { name: "Чёрный" }).boundingBox())!;
      await page.mouse.move(option.x + option.width / 2, option.y + option.height / 2);
      await page.mouse.up();
      expect([await listOpen(page), await colour(app).textContent()]).toEqual([false, "Чёрный"]);
    });
  });

  it("lies within the window and over the panel wherever its button stands", async () => {
    const presets = [1, 2, 3, 4, 5, 6, 7, 8].map((n) => ({ name: `Preset ${n}`, bands: [n, 0, 0, 0, 0, 0, 0, 0, 0, 0] }));
    const app = await openView(browser(), "equalizer", {
      reducedMotion: true,
      viewport: { width: 960, height: 520 },
      storage: { "sonvexa-eq-v1": JSON.stringify(presets) },
    });
    try {
      const { page } = app;
      const list = page.getByRole("combobox", { name: "Мои пресеты" });
      await list.click();
      const shown = await openList(page);
      expect(shown.inWindow).toBe(true);
      // The options in view are drawn on top; the list scrolls for the rest.
      expect(shown.options.filter((option) => option.onTop).length).toBeGreaterThan(2);
      await page.keyboard.press("End");
      await page.keyboard.press("Enter");
      expect(await list.textContent()).toBe("Preset 8");
      await page.keyboard.press("p"); // the next one whose name starts with the letter, round
      expect(await list.textContent()).toBe("Preset 1");

      // A scroll of the panel that moves the list's button closes the list.
      await list.click();
      expect(await listOpen(page)).toBe(true);
      const scrolled = await page.evaluate(() => {
        const panel = document.querySelector<HTMLElement>(".audio-panel")!;
        const before = panel.scrollTop;
        panel.scrollTop += 40;
        return panel.scrollTop !== before;
      });
      expect(scrolled).toBe(true);
      await expect.poll(() => listOpen(page)).toBe(false);
    } finally {
      await app.close();
    }
  });
});
