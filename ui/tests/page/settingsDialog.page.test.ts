import { describe, expect, it } from "vitest";
import { closingSeen, dialogOpen, openPage, usePageBrowser, watchClosing, type PageUnderTest } from "../support";

const browser = usePageBrowser();

async function withPage(options: Parameters<typeof openPage>[1], body: (app: PageUnderTest) => Promise<void>) {
  const app = await openPage(browser(), options);
  try {
    if (!options?.outsideShell) await app.webview.waitForCalls("diagnostics");
    await watchClosing(app.page);
    await body(app);
  } finally {
    await app.close();
  }
}

const dialog = (app: PageUnderTest) => app.page.getByTestId("settings-dialog");
const currentTab = async (app: PageUnderTest) => ({
  open: await dialogOpen(app.page),
  pressed: await dialog(app).locator(".tabs [aria-pressed='true']").allTextContents(),
  title: await dialog(app).locator("h1").textContent(),
});
const waitClosed = (app: PageUnderTest) => expect.poll(() => dialogOpen(app.page)).toBe(false);

describe("the settings dialog", () => {
  it.each([
    ["settings", "Приложение"],
    ["status", "Устройство"],
  ])("opens from %s on %s", async (opener, tab) => {
    await withPage({}, async (app) => {
      await app.page.getByTestId(opener).click();
      expect(await currentTab(app)).toEqual({ open: true, pressed: [tab], title: tab });
    });
  });

  it("opens from the warning line on Устройство", async () => {
    await withPage({ world: { audioError: "Динамики не найдены" } }, async (app) => {
      await app.page.getByTestId("warning").click();
      expect(await currentTab(app)).toEqual({ open: true, pressed: ["Устройство"], title: "Устройство" });
    });
  });

  it("switches tab by its tab group, keeps the tab while closed and rebuilds Приложение on return", async () => {
    await withPage({}, async (app) => {
      await app.page.getByTestId("settings").click();
      await dialog(app).getByTestId("dialog-tab-device").click();
      expect(await currentTab(app)).toEqual({ open: true, pressed: ["Устройство"], title: "Устройство" });
      await dialog(app).getByTestId("panel-close").click();
      await waitClosed(app);
      expect(await dialog(app).locator("h1").textContent()).toBe("Устройство");
      expect(await app.webview.calls("autostart")).toHaveLength(1);
      await app.page.getByTestId("settings").click();
      expect((await currentTab(app)).pressed).toEqual(["Приложение"]);
      await app.webview.waitForCalls("autostart", 2);
    });
  });

  it("an opening while open only switches the tab", async () => {
    await withPage({}, async (app) => {
      await app.page.getByTestId("settings").click();
      // A control of the page behind cannot be clicked while the modal is open; press it by script.
      await app.page.evaluate(() => (document.querySelector("[data-testid=status]") as HTMLButtonElement).click());
      expect(await currentTab(app)).toEqual({ open: true, pressed: ["Устройство"], title: "Устройство" });
      expect(await closingSeen(app.page)).toEqual([]);
    });
  });

  it("closes on Escape with its animation, leaving the side panel open", async () => {
    await withPage({}, async (app) => {
      await app.page.getByTestId("rail-sound").click();
      await app.page.getByTestId("settings").click();
      await app.page.keyboard.press("Escape");
      expect(await dialogOpen(app.page)).toBe(true); // still animating
      await waitClosed(app);
      expect(await closingSeen(app.page)).toEqual(["dialog"]);
      expect(await app.page.locator(".audio-panel h1").textContent()).toBe("Звук");
      expect(await app.page.$eval("dialog", (d) => d.hasAttribute("data-closing"))).toBe(false);
    });
  });

  it("closes on a click on the backdrop, not on a click inside it", async () => {
    await withPage({}, async (app) => {
      await app.page.getByTestId("settings").click();
      // Measured at rest, once the opening animation has moved it into place.
      await app.page.waitForFunction(() => document.querySelector("dialog")!.getAnimations().length === 0);
      const box = (await dialog(app).boundingBox())!;
      await app.page.mouse.click(box.x + 4, box.y + box.height - 4); // its own padding
      expect(await dialogOpen(app.page)).toBe(true);
      expect(await closingSeen(app.page)).toEqual([]);
      await app.page.mouse.click(5, 5);
      await waitClosed(app);
    });
  });

  it("can be opened again after the browser closed it itself", async () => {
    await withPage({}, async (app) => {
      await app.page.getByTestId("settings").click();
      await app.page.keyboard.press("Escape");
      await app.page.evaluate(() => document.querySelector("dialog")!.close());
      await app.page.getByTestId("settings").click();
      await app.page.waitForFunction(() => document.querySelector("[data-closing]") === null); // the closing ended
      expect(await dialogOpen(app.page)).toBe(true);
    });
  });

  it("shows the page's error text at the top of its tab", async () => {
    await withPage({ outsideShell: true }, async (app) => {
      await app.page.getByTestId("settings").click();
      expect(await dialog(app).locator(".panel-title + [role=alert]").textContent()).toContain("Откройте Sonvexa");
      // Outside the shell the autostart row is disabled and says nothing of its own.
      expect(await dialog(app).getByTestId("autostart").isDisabled()).toBe(true);
      expect(await dialog(app).locator("[role=alert]").count()).toBe(1);
    });
  });

  it("the replay button closes the dialog", async () => {
    await withPage({ storage: { "sonvexa-orbit-v1": '{"intro":false}' } }, async (app) => {
      await app.page.getByTestId("settings").click();
      await dialog(app).getByTestId("replay").click();
      await waitClosed(app);
      expect(await closingSeen(app.page)).toEqual(["dialog"]);
    });
  });
});

describe("autostart", () => {
  const box = (app: PageUnderTest) => dialog(app).getByTestId("autostart");

  it("reads the state when the page starts and switches it on and off", async () => {
    await withPage({}, async (app) => {
      await app.webview.waitForCalls("autostart"); // the dialog's content exists while it is closed
      await app.page.getByTestId("settings").click();
      await expect.poll(() => box(app).isEnabled()).toBe(true);
      expect(await box(app).isChecked()).toBe(false);
      await box(app).check();
      await expect.poll(async () => (await app.webview.world()).autostart).toBe(true);
      await box(app).uncheck();
      await box(app).check();
      expect((await app.webview.calls("autostart")).map((c) => c.args)).toEqual([
        {},
        { enabled: true },
        { enabled: false },
        { enabled: true },
      ]);
    });
  });

  it("keeps the box disabled while a change is being set", async () => {
    await withPage({}, async (app) => {
      await app.page.getByTestId("settings").click();
      await expect.poll(() => box(app).isEnabled()).toBe(true);
      await app.webview.hold("autostart");
      await box(app).click();
      await expect.poll(() => box(app).isDisabled()).toBe(true);
      expect(await box(app).isChecked()).toBe(false); // the state as last reported
      await app.webview.resolve("autostart");
      await expect.poll(() => box(app).isEnabled()).toBe(true);
      expect(await box(app).isChecked()).toBe(true);
    });
  });

  it("shows a failed read under a disabled, clear box", async () => {
    await withPage({ fail: { autostart: "Нет доступа (0x80070005)" } }, async (app) => {
      await app.page.getByTestId("settings").click();
      await expect.poll(() => dialog(app).locator("[role=alert]").textContent()).toBe(
        "Не удалось проверить автозапуск в Windows.",
      );
      expect(await box(app).isDisabled()).toBe(true);
      expect(await box(app).isChecked()).toBe(false);
    });
  });

  it("shows a failed change and the state as it was, and may try again", async () => {
    await withPage({}, async (app) => {
      await app.page.getByTestId("settings").click();
      await expect.poll(() => box(app).isEnabled()).toBe(true);
      for (let attempt = 0; attempt < 2; attempt++) {
        await app.webview.failNext("autostart", "Отказано (0x80070005)");
        await box(app).click();
        await expect.poll(() => dialog(app).locator("[role=alert]").textContent()).toBe(
          "Windows не удалось изменить настройку автозапуска.",
        );
        await expect.poll(() => box(app).isChecked()).toBe(false);
      }
      await box(app).check();
      await expect.poll(() => dialog(app).locator("[role=alert]").count()).toBe(0);
      expect((await app.webview.world()).autostart).toBe(true);
    });
  });

  it("ignores a read answered after the tab changed, and reads again on return", async () => {
    await withPage({ hold: ["autostart"] }, async (app) => {
      await app.page.getByTestId("settings").click();
      await app.webview.waitForCalls("autostart");
      await dialog(app).getByTestId("dialog-tab-device").click();
      await app.webview.reject("autostart", "поздно");
      await app.webview.release("autostart");
      await dialog(app).getByTestId("dialog-tab-app").click();
      await expect.poll(() => box(app).isEnabled()).toBe(true);
      expect(await dialog(app).locator("[role=alert]").count()).toBe(0);
      expect(await app.webview.calls("autostart")).toHaveLength(2);
    });
  });
});
