import { describe, expect, it } from "vitest";
import { openPage, usePageBrowser } from "../support";
import { OUTSIDE_SHELL_MESSAGE } from "../../src/shell";

const browser = usePageBrowser();

describe("the page against the shell's entry point", () => {
  it("polls the station at once and shows its state in the header", async () => {
    const app = await openPage(browser());
    try {
      await app.webview.waitForCalls("diagnostics");
      await expect.poll(() => app.page.getByTestId("station-text").textContent()).toBe("Станция USB");
      expect(await app.page.getByTestId("microphone-text").textContent()).toBe("70%");
      expect((await app.webview.calls("diagnostics"))[0].args).toEqual({});
    } finally {
      await app.close();
    }
  });

  it("sends a change, shows a failure in the warning line and polls again", async () => {
    const app = await openPage(browser(), { hold: ["set_audio"] });
    try {
      const { page, webview } = app;
      await webview.waitForCalls("diagnostics");
      await page.getByTestId("mic-mute").click();
      const [call] = await webview.waitForCalls("set_audio");
      expect(call).toMatchObject({ outcome: "held", args: { target: "microphone", change: { muted: true } } });
      await webview.reject("set_audio", "Нет доступа к аудиоустройству Pellix Varnel по USB (0x80004005)");
      await expect.poll(() => page.getByTestId("warning").textContent()).toBe("Нет доступа к аудиоустройству Pellix Varnel по USB (0x80004005)");
      await webview.waitForCalls("diagnostics", 2);
    } finally {
      await app.close();
    }
  });

  it("merges a change's reply once it is answered", async () => {
    const app = await openPage(browser(), { hold: ["set_audio"] });
    try {
      const { page, webview } = app;
      await expect.poll(() => page.getByTestId("microphone-text").textContent()).toBe("70%");
      await page.getByTestId("mic-mute").click();
      await webview.waitForCalls("set_audio");
      expect(await page.getByTestId("microphone-text").textContent()).toBe("70%");
      await webview.resolve("set_audio");
      await expect.poll(() => page.getByTestId("microphone-text").textContent()).toBe("Выкл.");
      expect((await webview.world()).microphone!.muted).toBe(true);
    } finally {
      await app.close();
    }
  });

  it("runs the window operations, dragging only from outside the header's buttons", async () => {
    const app = await openPage(browser());
    try {
      const { page, webview } = app;
      await page.getByTestId("minimize").click();
      await page.getByTestId("hide").click();
      await page.getByTestId("status").click(); // opens the dialog, starts no drag
      await page.keyboard.press("Escape");
      // Until its closing animation ends, the modal dialog keeps the page behind it inert.
      await page.waitForFunction(() => !document.querySelector("dialog")!.open);
      await page.locator(".brand").hover();
      await page.mouse.down();
      await page.mouse.up();
      await page.locator(".brand").click({ button: "right" });
      await webview.waitForCalls("window.start_dragging");
      const windowCalls = (await webview.calls()).filter((c) => c.command.startsWith("window."));
      expect(windowCalls.map((c) => c.command)).toEqual(["window.minimize", "window.close", "window.start_dragging"]);
    } finally {
      await app.close();
    }
  });

  it("outside the shell sends no poll and shows the outside-shell message", async () => {
    const app = await openPage(browser(), { outsideShell: true });
    try {
      await expect.poll(() => app.page.getByTestId("warning").textContent()).toBe(OUTSIDE_SHELL_MESSAGE);
      expect(await app.page.getByTestId("station-text").textContent()).toBe("Поиск станции…");
      expect(await app.page.getByTestId("mic-mute").isDisabled()).toBe(true);
      await app.page.getByTestId("minimize").click();
      expect(await app.webview.calls()).toEqual([]);
    } finally {
      await app.close();
    }
  });
});
