import { describe, expect, it } from "vitest";
import { openPage, usePageBrowser } from "../support";

const browser = usePageBrowser();

describe("the views in the page root", () => {
  it("bring the header's 7.1 badge in line with the surround switch", async () => {
    const app = await openPage(browser());
    try {
      const { page, webview } = app;
      const badge = page.locator(".surround-status");
      await webview.waitForCalls("diagnostics");
      await expect.poll(() => badge.getAttribute("aria-label")).toBe("Объёмный звук 7.1 выключен");
      await page.getByTestId("rail-radio").click();
      await page.getByRole("checkbox", { name: "Объёмный звук" }).check();
      await expect.poll(() => badge.getAttribute("data-enabled")).toBe("true");
      expect(await badge.getAttribute("aria-label")).toBe("Объёмный звук 7.1 включён");
      // The effects tab shows the other three effects and reads them anew.
      await page.getByTestId("rail-settings").click();
      await expect.poll(() => page.locator(".effect").count()).toBe(3);
      expect(await webview.calls("driver_effects")).toHaveLength(3);
    } finally {
      await app.close();
    }
  });

  it("read the equalizer each time its tab is opened", async () => {
    const app = await openPage(browser());
    try {
      const { page, webview } = app;
      await page.getByTestId("rail-eq").click();
      await expect.poll(() => page.getByRole("switch", { name: "Включить эквалайзер" }).count()).toBe(1);
      await webview.setWorld({ equalizer: { enabled: true, bands: [0, 0, 0, 0, 0, 0, 0, 0, 0, 4] } });
      await page.getByTestId("rail-sound").click();
      await page.getByTestId("rail-eq").click();
      await expect.poll(() => page.locator(".eq-band output").last().textContent()).toBe("+4");
      expect((await webview.calls("equalizer")).map((c) => c.args)).toEqual([{ edit: null }, { edit: null }]);
    } finally {
      await app.close();
    }
  });

  it("end a full speaker test after the playing tone when its tab is left", async () => {
    const app = await openPage(browser(), { hold: ["play_speaker_test"] });
    try {
      const { page, webview } = app;
      await page.getByTestId("rail-radio").click();
      await page.getByTestId("speaker-all").click();
      await webview.waitForCalls("play_speaker_test");
      await page.getByTestId("rail-sound").click();
      await webview.resolve("play_speaker_test");
      // The answer's continuation has run once a task queued after it runs: a next tone would be
      // asked for by then, were the test still running.
      await page.evaluate(() => new Promise((done) => setTimeout(done, 0)));
      expect((await webview.calls("play_speaker_test")).map((c) => c.args.channel)).toEqual([0]);
    } finally {
      await app.close();
    }
  });
});
