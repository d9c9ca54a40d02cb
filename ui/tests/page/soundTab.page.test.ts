import { describe, expect, it } from "vitest";
import { defaultWorld, openPage, usePageBrowser, type FakeWorld, type PageUnderTest } from "../support";

const browser = usePageBrowser();

/** Opens the page with the side panel on "Звук" once the first report is in. */
async function withSoundTab(options: Parameters<typeof openPage>[1], body: (app: PageUnderTest) => Promise<void>) {
  const app = await openPage(browser(), options);
  try {
    await expect.poll(() => app.page.getByTestId("station-text").textContent()).toBe("Станция USB");
    await app.page.getByTestId("rail-sound").click();
    await body(app);
  } finally {
    await app.close();
  }
}

const world = defaultWorld();
const output = (app: PageUnderTest, row: string) => app.page.getByTestId(row).locator("output").textContent();
const slider = (app: PageUnderTest, row: string) => app.page.getByTestId(row).locator("input");
const changes = async (app: PageUnderTest) => (await app.webview.calls("set_audio")).map((c) => c.args);

describe("the tab Звук", () => {
  it("sends each slider's value and shows the merged reply", async () => {
    await withSoundTab({}, async (app) => {
      expect(await output(app, "speakers-level")).toBe("35%");
      await slider(app, "speakers-level").fill("60");
      await slider(app, "microphone-level").fill("20");
      await app.page.getByTestId("microphone-muted").check();
      await expect.poll(() => changes(app)).toEqual([
        { target: "speakers", change: { volume: 60 } },
        { target: "microphone", change: { volume: 20 } },
        { target: "microphone", change: { muted: true } },
      ]);
      await expect.poll(() => app.page.getByTestId("microphone-text").textContent()).toBe("Выкл.");
      expect(await output(app, "speakers-level")).toBe("60%");
      expect(await output(app, "microphone-level")).toBe("20%");
    });
  });

  it("shows the dragged value until the slider is let go, then the device's value", async () => {
    await withSoundTab({ hold: ["set_audio"] }, async (app) => {
      const speakers = slider(app, "speakers-level");
      await speakers.focus();
      await app.page.keyboard.down("ArrowRight");
      expect(await output(app, "speakers-level")).toBe("36%");
      await app.page.keyboard.up("ArrowRight");
      await expect.poll(() => output(app, "speakers-level")).toBe("35%");
      await app.webview.resolve("set_audio");
      await expect.poll(() => output(app, "speakers-level")).toBe("36%");
    });
  });

  it("sets each channel of the balance and resets it", async () => {
    await withSoundTab({}, async (app) => {
      const balance = app.page.getByTestId("balance");
      expect(await balance.evaluate((details) => (details as HTMLDetailsElement).open)).toBe(false);
      await balance.locator("summary").click();
      expect(await balance.locator(".row > span").allTextContents()).toEqual(["Левый", "Правый"]);
      await slider(app, "channel-0").fill("80");
      await slider(app, "channel-1").fill("40");
      await expect.poll(async () => (await app.webview.world()).speakers!.channels).toEqual([80, 40]);
      await app.page.getByTestId("reset-balance").click();
      await expect.poll(async () => (await app.webview.world()).speakers!.channels).toEqual([100, 100]);
      expect((await changes(app)).slice(-3)).toEqual([
        { target: "speakers", change: { channel: { index: 0, volume: 80 } } },
        { target: "speakers", change: { channel: { index: 1, volume: 40 } } },
        { target: "speakers", change: "resetBalance" },
      ]);
      await expect.poll(() => output(app, "channel-0")).toBe("100%");
    });
  });

  it("names more than two channels by number", async () => {
    await withSoundTab({ world: { speakers: { ...world.speakers!, channels: [90, 80, 70] } } }, async (app) => {
      await app.page.getByTestId("balance").locator("summary").click();
      expect(await app.page.getByTestId("balance").locator(".row > span").allTextContents()).toEqual([
        "Канал 1",
        "Канал 2",
        "Канал 3",
      ]);
    });
  });

  it.each<[string, Partial<FakeWorld>]>([
    ["read-only endpoints", { speakers: { ...world.speakers!, writable: false }, microphone: { ...world.microphone!, writable: false } }],
    ["endpoints with unknown levels", { speakers: { ...world.speakers!, writable: false, volume: null }, microphone: { ...world.microphone!, volume: null, muted: null } }],
  ])("disables every control for %s", async (_, station) => {
    await withSoundTab({ world: station }, async (app) => {
      await app.page.getByTestId("balance").locator("summary").click();
      const disabled = await app.page
        .locator(".audio-panel :is(input, button.secondary)")
        .evaluateAll((controls) => controls.map((c) => (c as HTMLInputElement).disabled));
      expect(disabled).toEqual([true, true, true, true, true, true]);
      expect(await app.page.locator(".audio-panel .hint").textContent()).toBe(
        "Для управления подключите USB-станцию Varnel и проверьте вкладку «Устройство».",
      );
    });
  });

  it("without a microphone shows no level and only the speakers' hint", async () => {
    await withSoundTab({ world: { microphone: null } }, async (app) => {
      expect(await output(app, "microphone-level")).toBe("—");
      expect(await slider(app, "microphone-level").isDisabled()).toBe(true);
      expect(await slider(app, "microphone-level").inputValue()).toBe("0");
      expect(await app.page.getByTestId("microphone-muted").isChecked()).toBe(false);
      expect(await app.page.locator(".audio-panel .hint").textContent()).toBe(
        "Изменения сразу применяются в Windows. Регулировка уровня не снимает отключение звука.",
      );
    });
  });
});
