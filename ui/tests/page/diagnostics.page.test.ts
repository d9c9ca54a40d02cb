import { describe, expect, it } from "vitest";
import { defaultWorld, openPage, usePageBrowser, type FakeWorld, type PageUnderTest } from "../support";

const browser = usePageBrowser();

async function withDeviceTab(options: Parameters<typeof openPage>[1], body: (app: PageUnderTest) => Promise<void>) {
  const app = await openPage(browser(), options);
  try {
    await app.webview.waitForCalls("diagnostics");
    await expect.poll(() => app.page.getByTestId("station-text").textContent()).not.toBe("Поиск станции…");
    await app.page.getByTestId("status").click();
    await body(app);
  } finally {
    await app.close();
  }
}

/** What the view shows, section by section: heading, then each paragraph, term, value or row. */
const sections = (app: PageUnderTest) =>
  app.page.getByTestId("settings-dialog").locator(".report section").evaluateAll((list) =>
    list.map((section) =>
      [...section.querySelectorAll("h2, p, dt, dd, tr")].map((e) =>
        e.tagName === "TR"
          ? [...e.children].map((c) => c.textContent).join(" | ")
          : (e.getAttribute("role") === "alert" ? "alert: " : "") + e.textContent,
      ),
    ),
  );

const world = defaultWorld();
const note = "Радиосвязь с гарнитурой не проверяется.";

describe("the diagnostics view", () => {
  it.each<[string, Partial<FakeWorld>, string[][]]>([
    [
      "a station that answers",
      {},
      [
        ["Док-станция Pellix Varnel", "Обнаружена по USB · VID 0x2E47 · PID 0x0519", note],
        ["Звук Windows", "Динамики", "Доступно · 35% · звук включён", "Микрофон", "Доступно · 70% · звук включён"],
        [
          "HID-коллекции (3)",
          "Usage Page | Usage | Ревизия | Тип",
          "0x000C | 0x0001 | 0x0100 | Стандартная",
          "0xFF00 | 0x0001 | 0x0100 | Фирменная",
          "0x000B | 0x0005 | 0x0100 | Стандартная",
        ],
      ],
    ],
    [
      "an HID failure",
      { hid: { Err: "Нет доступа (0x80070005)" } },
      [
        ["Док-станция Pellix Varnel", "alert: Ошибка HID — Нет доступа (0x80070005)", note],
        ["Звук Windows", "Динамики", "Доступно · 35% · звук включён", "Микрофон", "Доступно · 70% · звук включён"],
      ],
    ],
    [
      "an audio failure",
      { audioError: "Элемент не найден (0x80070490)", hid: [{ page: 0xfeff, usage: 12, revision: 1 }] },
      [
        ["Док-станция Pellix Varnel", "Обнаружена по USB · VID 0x2E47 · PID 0x0519", note],
        ["Звук Windows", "alert: Элемент не найден (0x80070490)"],
        ["HID-коллекции (1)", "Usage Page | Usage | Ревизия | Тип", "0xFEFF | 0x000C | 0x0001 | Стандартная"],
      ],
    ],
    [
      "no station",
      { hid: [], speakers: null, microphone: { ...world.microphone!, active: false } },
      [
        ["Док-станция Pellix Varnel", "HID-коллекции станции не обнаружены", note],
        ["Звук Windows", "Динамики", "Не обнаружено", "Микрофон", "Отключено в Windows"],
      ],
    ],
  ])("shows %s", async (_, station, expected) => {
    await withDeviceTab({ world: station }, async (app) => {
      expect(await sections(app)).toEqual(expected);
    });
  });

  it("after a failed poll shows only the refresh button, under the failure", async () => {
    await withDeviceTab({}, async (app) => {
      // Held, so that no other poll (the timer's, a focus event's) answers in between. The
      // button starts the poll, unless one of those is under way already (the button is then
      // disabled and the press does nothing): either is the poll that fails.
      await app.webview.hold("diagnostics");
      await app.page.evaluate(() => (document.querySelector("[data-testid=refresh]") as HTMLButtonElement).click());
      const held = async () => (await app.webview.calls("diagnostics")).filter((c) => c.outcome === "held").length;
      await expect.poll(held).toBe(1);
      await app.webview.reject("diagnostics", "Сбой COM (0x8001010E)");
      const dialog = app.page.getByTestId("settings-dialog");
      await expect.poll(() => dialog.getByTestId("panel-error").textContent()).toBe("Сбой COM (0x8001010E)");
      await expect.poll(() => sections(app)).toEqual([]);
      await app.webview.release("diagnostics");
      for (const call of await app.webview.calls("diagnostics")) {
        if (call.outcome === "held") await app.webview.resolve("diagnostics");
      }
      await app.page.getByTestId("refresh").click();
      await expect.poll(() => sections(app).then((s) => s.length)).toBe(3);
    });
  });

  it("refreshes on request, showing the poll in flight", async () => {
    await withDeviceTab({}, async (app) => {
      const refresh = app.page.getByTestId("refresh");
      expect(await refresh.textContent()).toBe("Обновить");
      await app.webview.hold("diagnostics");
      await app.webview.setWorld({ hid: [] });
      // By script: a poll of the timer may be under way already, and then it is the one shown.
      await app.page.evaluate(() => (document.querySelector("[data-testid=refresh]") as HTMLButtonElement).click());
      await expect.poll(() => refresh.textContent()).toBe("Проверка…");
      expect(await refresh.isDisabled()).toBe(true);
      await app.webview.resolve("diagnostics");
      await expect.poll(() => refresh.textContent()).toBe("Обновить");
      expect((await sections(app))[0][1]).toBe("HID-коллекции станции не обнаружены");
    });
  });

  it("polls nothing while a change is being sent", async () => {
    await withDeviceTab({ hold: ["set_audio"] }, async (app) => {
      // The mute button lies under the modal; press it by script to start a send.
      await app.page.evaluate(() => (document.querySelector("[data-testid=mic-mute]") as HTMLButtonElement).click());
      await app.webview.waitForCalls("set_audio");
      // Counted once the send runs: from then on no poll may start, the timer's neither.
      const polls = (await app.webview.calls("diagnostics")).length;
      await app.page.getByTestId("refresh").click();
      expect(await app.page.getByTestId("refresh").textContent()).toBe("Обновить");
      expect(await app.webview.calls("diagnostics")).toHaveLength(polls);
    });
  });
});
