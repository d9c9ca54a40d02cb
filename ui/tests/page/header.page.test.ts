import { describe, expect, it } from "vitest";
import { defaultWorld, openPage, usePageBrowser, type FakeWorld, type PageUnderTest } from "../support";

const browser = usePageBrowser();

async function withPage(options: Parameters<typeof openPage>[1], body: (app: PageUnderTest) => Promise<void>) {
  const app = await openPage(browser(), options);
  try {
    await app.webview.waitForCalls("diagnostics");
    await body(app);
  } finally {
    await app.close();
  }
}

const header = async ({ page }: PageUnderTest) => {
  const badge = page.getByTestId("surround-badge");
  return {
    station: await page.getByTestId("station-text").textContent(),
    microphone: await page.getByTestId("microphone-text").textContent(),
    badge: await badge.getAttribute("aria-label"),
    enabled: await badge.getAttribute("data-enabled"),
  };
};

const world = defaultWorld();
const speakers = (extra: object) => ({ ...world.speakers!, ...extra });
const microphone = (extra: object) => ({ ...world.microphone!, ...extra });

describe("the header's status pill", () => {
  it.each<[string, Partial<FakeWorld>, Awaited<ReturnType<typeof header>>]>([
    ["the station as found", {}, { station: "Станция USB", microphone: "70%", badge: "Объёмный звук 7.1 выключен", enabled: null }],
    [
      "an HID failure, whatever the audio part holds",
      { hid: { Err: "Нет доступа (0x80070005)" }, audioError: "Нет звука" },
      { station: "Ошибка HID", microphone: "—", badge: "Объёмный звук 7.1 недоступен", enabled: null },
    ],
    [
      "no collections, a muted microphone at 40 % and surround on",
      { hid: [], microphone: microphone({ volume: 40, muted: true }), speakers: speakers({ surround: true }) },
      { station: "Нет станции", microphone: "Выкл.", badge: "Объёмный звук 7.1 включён", enabled: "true" },
    ],
    [
      "no endpoints",
      { speakers: null, microphone: null },
      { station: "Станция USB", microphone: "—", badge: "Объёмный звук 7.1 недоступен", enabled: null },
    ],
  ])("shows %s", async (_, station, expected) => {
    await withPage({ world: station }, async (app) => {
      await expect.poll(() => app.page.getByTestId("station-text").textContent()).not.toBe("Поиск станции…");
      expect(await header(app)).toEqual(expected);
    });
  });

  it("stays searching after a failed poll and shows the failure in the warning line", async () => {
    await withPage({ fail: { diagnostics: "Сбой COM (0x8001010E)" } }, async ({ page }) => {
      await expect.poll(() => page.getByTestId("warning").textContent()).toBe("Сбой COM (0x8001010E)");
      expect(await page.getByTestId("station-text").textContent()).toBe("Поиск станции…");
    });
  });
});

describe("the microphone mute button", () => {
  it.each<[string, Partial<FakeWorld>, { disabled: boolean; pressed: string; title: string }]>([
    ["a live microphone", {}, { disabled: false, pressed: "false", title: "Выключить микрофон" }],
    ["a muted microphone", { microphone: microphone({ muted: true }) }, { disabled: false, pressed: "true", title: "Включить микрофон" }],
    ["a read-only microphone", { microphone: microphone({ writable: false }) }, { disabled: true, pressed: "false", title: "Выключить микрофон" }],
    ["a microphone without a mute state", { microphone: microphone({ muted: null }) }, { disabled: true, pressed: "false", title: "Выключить микрофон" }],
  ])("for %s", async (_, station, expected) => {
    await withPage({ world: station }, async ({ page }) => {
      const button = page.getByTestId("mic-mute");
      await expect.poll(() => page.getByTestId("station-text").textContent()).toBe("Станция USB");
      expect({
        disabled: await button.isDisabled(),
        pressed: await button.getAttribute("aria-pressed"),
        title: await button.getAttribute("title"),
      }).toEqual(expected);
    });
  });

  it("unmutes a muted microphone", async () => {
    await withPage({ world: { microphone: microphone({ muted: true }) } }, async ({ page, webview }) => {
      await expect.poll(() => page.getByTestId("microphone-text").textContent()).toBe("Выкл.");
      await page.getByTestId("mic-mute").click();
      const [call] = await webview.waitForCalls("set_audio");
      expect(call.args).toEqual({ target: "microphone", change: { muted: false } });
      await expect.poll(() => page.getByTestId("microphone-text").textContent()).toBe("70%");
    });
  });
});

describe("the window buttons", () => {
  it("show a refused window operation in the warning line", async () => {
    await withPage({ fail: { "window.minimize": "Окно недоступно" } }, async ({ page }) => {
      await page.getByTestId("minimize").click();
      await expect.poll(() => page.getByTestId("warning").textContent()).toBe("Окно недоступно");
    });
  });
});
