import { describe, expect, it } from "vitest";
import type { TestPage as Page } from "../support";
import { boxOf, openView, usePageBrowser } from "../support";

const browser = usePageBrowser();

const status = (page: Page) => page.getByTestId("speaker-status").textContent();
const channelButtons = (page: Page) => page.locator(".speaker");
const sentChannels = async (app: { webview: { calls(c: string): Promise<{ args: Record<string, unknown> }[]> } }) =>
  (await app.webview.calls("play_speaker_test")).map((call) => call.args.channel);

describe("the speaker test", () => {
  it("plays every channel in the layout's order and stops after the tone that plays", async () => {
    const app = await openView(browser(), "surround", { hold: ["play_speaker_test"] });
    try {
      const { page, webview } = app;
      const all = page.getByRole("button", { name: "Проверить все каналы" });
      expect(await status(page)).toBe("Выбери канал или запусти полный тест");
      await all.click();
      for (let n = 1; n <= 8; n++) {
        await webview.waitForCalls("play_speaker_test", n);
        await webview.resolve("play_speaker_test");
      }
      await expect.poll(() => status(page)).toBe("Выбери канал или запусти полный тест");
      expect(await sentChannels(app)).toEqual([0, 2, 1, 6, 7, 4, 3, 5]);

      await all.click();
      for (const n of [9, 10]) {
        await webview.waitForCalls("play_speaker_test", n);
        await webview.resolve("play_speaker_test");
      }
      await webview.waitForCalls("play_speaker_test", 11);
      expect(await status(page)).toBe("Передний правый");
      await page.getByRole("button", { name: "Стоп", exact: true }).click();
      expect(await status(page)).toBe("Передний правый");
      await webview.resolve("play_speaker_test");
      await expect.poll(() => status(page)).toBe("Выбери канал или запусти полный тест");
      expect((await sentChannels(app)).slice(8)).toEqual([0, 2, 1]);
      expect(await page.getByRole("button", { name: "Стоп", exact: true }).count()).toBe(0);
    } finally {
      await app.close();
    }
  });

  it("while a tone plays disables every button and highlights and names the playing channel", async () => {
    const app = await openView(browser(), "surround", { hold: ["play_speaker_test"] });
    try {
      const { page, webview } = app;
      await page.getByRole("button", { name: "Сабвуфер" }).click();
      await webview.waitForCalls("play_speaker_test");
      expect(await sentChannels(app)).toEqual([3]);
      expect(await status(page)).toBe("Сабвуфер");
      const states = await channelButtons(page).evaluateAll((buttons) =>
        buttons.map((b) => [b.getAttribute("data-channel"), (b as HTMLButtonElement).disabled, b.getAttribute("data-playing")]),
      );
      expect(states).toEqual([
        ["0", true, "false"],
        ["2", true, "false"],
        ["1", true, "false"],
        ["6", true, "false"],
        ["7", true, "false"],
        ["4", true, "false"],
        ["3", true, "true"],
        ["5", true, "false"],
      ]);
      expect(await page.getByTestId("speaker-all").isDisabled()).toBe(true);
      await webview.resolve("play_speaker_test");
      await expect.poll(() => page.getByTestId("speaker-all").isDisabled()).toBe(false);
    } finally {
      await app.close();
    }
  });

  it("shows the refusal of a concurrent test, and no failure after a stop", async () => {
    const app = await openView(browser(), "surround", { hold: ["play_speaker_test"] });
    try {
      const { page, webview } = app;
      await page.getByRole("button", { name: "Центр" }).click();
      await webview.reject("play_speaker_test", "Тест уже запущен (0x80004005)");
      await expect.poll(() => page.getByRole("alert").textContent()).toBe("Тест уже запущен (0x80004005)");

      await page.getByTestId("speaker-all").click();
      await webview.waitForCalls("play_speaker_test", 2);
      expect(await page.getByRole("alert").count()).toBe(0);
      await page.getByTestId("speaker-stop").click();
      await webview.reject("play_speaker_test", "Формат вывода не поддерживается (0x88890008)");
      await expect.poll(() => status(page)).toBe("Выбери канал или запусти полный тест");
      expect(await page.getByRole("alert").count()).toBe(0);
      expect(await sentChannels(app)).toEqual([2, 0]);
    } finally {
      await app.close();
    }
  });

  it("lays the channels out around the listener, beside the effects in a wide window", async () => {
    const app = await openView(browser(), "surround", { reducedMotion: true });
    try {
      const { page } = app;
      const cell = async (name: string) => boxOf(page.getByRole("button", { name, exact: true }));
      const rows = [
        ["Передний левый", "Центр", "Передний правый"],
        ["Боковой левый", "Проверить все каналы", "Боковой правый"],
        ["Задний левый", "Сабвуфер", "Задний правый"],
      ];
      const boxes = await Promise.all(rows.map((row) => Promise.all(row.map(cell))));
      for (const row of boxes) {
        expect(new Set(row.map((b) => b.y)).size).toBe(1);
        expect(row[0].x).toBeLessThan(row[1].x);
        expect(row[1].x).toBeLessThan(row[2].x);
        expect(row.every((b) => b.height >= 79)).toBe(true);
      }
      expect(boxes[1][0].y - (boxes[0][0].y + boxes[0][0].height)).toBe(8);
      expect(new Set(boxes.map((row) => row[0].x)).size).toBe(1);
      const effects = await boxOf(page.locator(".driver-effects"));
      const test = await boxOf(page.locator(".speaker-test"));
      expect(test.x).toBeGreaterThan(effects.x + effects.width);
      expect(test.y).toBe(effects.y);
      expect(test.width / effects.width).toBeCloseTo(1.5, 1);
    } finally {
      await app.close();
    }
  });

  it("stacks the test under the effects in a narrow window", async () => {
    const app = await openView(browser(), "surround", { viewport: { width: 800, height: 700 }, reducedMotion: true });
    try {
      const { page } = app;
      const effects = await boxOf(page.locator(".driver-effects"));
      const test = await boxOf(page.locator(".speaker-test"));
      expect(test.y).toBeGreaterThanOrEqual(effects.y + effects.height + 12);
      expect(await boxOf(page.locator(".speaker").first())).toMatchObject({ height: 73 });
    } finally {
      await app.close();
    }
  });
});
