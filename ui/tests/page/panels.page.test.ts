import { describe, expect, it } from "vitest";
import { closingSeen, dialogOpen, openPage, usePageBrowser, watchClosing, type PageUnderTest } from "../support";

const browser = usePageBrowser();

async function withPage(options: Parameters<typeof openPage>[1], body: (app: PageUnderTest) => Promise<void>) {
  const app = await openPage(browser(), options);
  try {
    await app.webview.waitForCalls("diagnostics");
    await watchClosing(app.page);
    await body(app);
  } finally {
    await app.close();
  }
}

const panelTitle = (app: PageUnderTest) => app.page.locator(".audio-panel h1").allTextContents();
const focusedTestId = (app: PageUnderTest) => app.page.evaluate(() => document.activeElement?.getAttribute("data-testid"));

describe("the side panel", () => {
  it("opens from the rail, switches tabs at once and closes with its animation", async () => {
    await withPage({}, async (app) => {
      const { page } = app;
      await page.getByTestId("rail-sound").click();
      expect(await page.getByTestId("rail-sound").getAttribute("aria-expanded")).toBe("true");
      expect(await page.getByTestId("rail-sound").getAttribute("aria-controls")).toBe("audio-panel");
      await page.getByTestId("rail-radio").click();
      expect(await panelTitle(app)).toEqual(["Объёмный звук"]);
      expect(await page.locator("#audio-panel").getAttribute("class")).toBe("audio-panel surround-panel");
      expect(await page.getByTestId("rail-sound").getAttribute("aria-expanded")).toBe("false");
      expect(await page.getByTestId("rail-sound").getAttribute("aria-controls")).toBeNull();
      expect(await closingSeen(page)).toEqual([]);

      await page.getByTestId("rail-radio").click();
      await page.waitForSelector(".audio-panel", { state: "detached" });
      expect(await closingSeen(page)).toEqual(["audio-panel surround-panel"]);
    });
  });

  it("opened on another tab while one closes, stays open when that closing ends", async () => {
    await withPage({}, async (app) => {
      const { page } = app;
      await page.getByTestId("rail-sound").click();
      await page.keyboard.press("Escape");
      await page.getByTestId("rail-eq").click();
      await page.waitForFunction(() => document.querySelector("[data-closing]") === null); // the closing ended
      expect(await panelTitle(app)).toEqual(["Эквалайзер"]);
      expect(await closingSeen(page)).toEqual(["audio-panel"]);
    });
  });

  it("gives the focus back to its rail button when closed by its own button", async () => {
    await withPage({}, async (app) => {
      await app.page.getByTestId("rail-eq").click();
      await app.page.getByTestId("audio-panel").getByTestId("panel-close").click();
      await app.page.waitForSelector(".audio-panel", { state: "detached" });
      expect(await focusedTestId(app)).toBe("rail-eq");
    });
  });

  it("closes on Escape, ignoring a second request while the animation runs", async () => {
    await withPage({}, async (app) => {
      const { page } = app;
      await page.getByTestId("rail-sound").click();
      await page.keyboard.press("Escape");
      await page.keyboard.press("Escape");
      expect(await page.$eval(".audio-panel", (panel) => panel.getAnimations().length)).toBe(1);
      await page.waitForSelector(".audio-panel", { state: "detached" });
      expect(await closingSeen(page)).toEqual(["audio-panel"]);
    });
  });

  it("with reduced motion closes panel, pop-up and dialog without an animation", async () => {
    await withPage({ reducedMotion: true }, async (app) => {
      const { page } = app;
      await page.getByTestId("rail-sound").click();
      await page.keyboard.press("Escape");
      await page.waitForSelector(".audio-panel", { state: "detached" });
      await page.getByTestId("profile").click();
      await page.getByTestId("profile").click();
      await page.waitForSelector(".popup", { state: "detached" });
      await page.getByTestId("settings").click();
      await page.keyboard.press("Escape");
      await expect.poll(() => dialogOpen(page)).toBe(false);
      expect(await closingSeen(page)).toEqual([]);
    });
  });

  it("hides the warning line while open; the report's audio failure is not the panel's error", async () => {
    await withPage({ world: { audioError: "Динамики не найдены" } }, async (app) => {
      const { page } = app;
      await expect.poll(() => page.getByTestId("warning").textContent()).toBe("Динамики не найдены");
      await page.getByTestId("rail-sound").click();
      expect(await page.getByTestId("warning").count()).toBe(0);
      expect(await page.getByTestId("audio-panel").getByTestId("panel-error").count()).toBe(0);
      await page.keyboard.press("Escape");
      await page.getByTestId("warning").waitFor();
    });
  });

  it("shows the page's error text at the top of the panel", async () => {
    await withPage({ fail: { set_audio: "Нет доступа к аудиоустройству Pellix Varnel по USB (0x80004005)" } }, async (app) => {
      const { page } = app;
      await page.getByTestId("rail-sound").click();
      await page.getByTestId("speakers-level").locator("input").fill("50");
      await expect.poll(() => page.getByTestId("audio-panel").getByTestId("panel-error").textContent()).toBe("Нет доступа к аудиоустройству Pellix Varnel по USB (0x80004005)");
    });
  });
});

describe("the profile pop-up", () => {
  it("closes before the panel on Escape, and on a press outside the picker", async () => {
    await withPage({}, async (app) => {
      const { page } = app;
      await page.getByTestId("rail-sound").click();
      await page.getByTestId("profile").click();
      expect(await page.getByTestId("profile").getAttribute("aria-expanded")).toBe("true");
      await page.keyboard.press("Escape");
      await page.waitForSelector(".popup", { state: "detached" });
      expect(await panelTitle(app)).toEqual(["Звук"]);

      await page.getByTestId("profile").click();
      await page.locator(".brand").click();
      await page.waitForSelector(".popup", { state: "detached" });
      expect(await panelTitle(app)).toEqual(["Звук"]);
      expect(await closingSeen(page)).toEqual(["popup", "popup"]);
    });
  });

  it("closes when the focus leaves the picker", async () => {
    await withPage({}, async (app) => {
      const { page } = app;
      await page.getByTestId("profile").click();
      await page.getByTestId("manage-profiles").focus(); // still inside the picker
      expect(await page.locator(".popup").count()).toBe(1);
      await page.getByTestId("mic-mute").focus();
      await page.waitForSelector(".popup", { state: "detached" });
      expect(await closingSeen(page)).toEqual(["popup"]);
    });
  });

  it("leads to the tab Профили, whose close button gives the focus back to the picker", async () => {
    await withPage({}, async (app) => {
      const { page } = app;
      await page.getByTestId("profile").click();
      await page.getByTestId("manage-profiles").click();
      expect(await panelTitle(app)).toEqual(["Профили"]);
      await page.waitForSelector(".popup", { state: "detached" });
      await page.getByTestId("audio-panel").getByTestId("panel-close").click();
      await page.waitForSelector(".audio-panel", { state: "detached" });
      expect(await focusedTestId(app)).toBe("profile");
    });
  });
});
