import { describe, expect, it } from "vitest";
import { chooseOption, openPage, usePageBrowser, type PageUnderTest } from "../support";

const browser = usePageBrowser();
const KEY = "sonvexa-orbit-v1";

async function withSettings(storage: string | undefined, body: (app: PageUnderTest) => Promise<void>) {
  const app = await openPage(browser(), storage === undefined ? {} : { storage: { [KEY]: storage } });
  try {
    await app.page.getByTestId("settings").click();
    await body(app);
  } finally {
    await app.close();
  }
}

const dialog = (app: PageUnderTest) => app.page.getByTestId("settings-dialog");
const shown = async (app: PageUnderTest) => ({
  theme: await app.page.evaluate(() => document.documentElement.getAttribute("data-theme")),
  pressed: await dialog(app).locator(".effect-options [aria-pressed=true]").allTextContents(),
  colour: await dialog(app).getByTestId("headset-colour").textContent(),
  intro: await dialog(app).getByTestId("intro").isChecked(),
});
const stored = (app: PageUnderTest) => app.page.evaluate((key) => JSON.parse(localStorage.getItem(key)!), KEY);

describe("the stored preferences", () => {
  it("start from the defaults and survive a reload, keeping what the page does not know", async () => {
    const record = { profiles: { "1": { volume: 20, mic: 30 }, "2": null }, selected: 1, later: "kept" };
    await withSettings(JSON.stringify(record), async (app) => {
      expect(await shown(app)).toEqual({ theme: "light", pressed: ["Светлая"], colour: "Белый", intro: true });
      await dialog(app).getByTestId("theme-dark").click();
      await chooseOption(app.page, dialog(app).getByTestId("headset-colour"), "Чёрный");
      await dialog(app).getByTestId("intro").uncheck();
      expect(await stored(app)).toEqual({ ...record, theme: "dark", intro: false, black: true });

      await app.page.reload();
      await app.page.getByTestId("settings").click();
      expect(await shown(app)).toEqual({ theme: "dark", pressed: ["Тёмная"], colour: "Чёрный", intro: false });
      await dialog(app).getByTestId("theme-light").click();
      expect(await stored(app)).toEqual({ ...record, theme: "light", intro: false, black: true });
    });
  });

  it.each([
    ["a theme that is not exactly dark, and members of the wrong type", '{"theme":"DARK","intro":"no","black":1}'],
    ["text that is not JSON", "{theme"],
    ["JSON that is not an object", '"dark"'],
  ])("ignore %s", async (_, text) => {
    await withSettings(text, async (app) => {
      expect(await shown(app)).toEqual({ theme: "light", pressed: ["Светлая"], colour: "Белый", intro: true });
      expect(await app.page.evaluate((key) => localStorage.getItem(key), KEY)).toBe(text);
    });
  });

  it("that cannot be stored show the failure and keep the previous values", async () => {
    await withSettings(undefined, async (app) => {
      await app.page.evaluate(() => {
        Storage.prototype.setItem = () => {
          throw new DOMException("full", "QuotaExceededError");
        };
      });
      await dialog(app).getByTestId("theme-dark").click();
      await dialog(app).getByTestId("intro").click();
      await chooseOption(app.page, dialog(app).getByTestId("headset-colour"), "Чёрный");
      expect(await dialog(app).getByTestId("panel-error").textContent()).toBe("Не удалось сохранить настройки на диске.");
      expect(await shown(app)).toEqual({ theme: "light", pressed: ["Светлая"], colour: "Белый", intro: true });
    });
  });
});
