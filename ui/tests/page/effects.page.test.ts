import { describe, expect, it } from "vitest";
import type { TestPage as Page } from "../support";
import { defaultWorld, openView, surroundCalls, usePageBrowser, type FakeWorld } from "../support";
import type { EffectState } from "../../src/device/records";

const browser = usePageBrowser();

/** The default effects with some fields replaced, by effect. */
function effects(patch: Partial<Record<EffectState["effect"], Partial<EffectState>>>): EffectState[] {
  return defaultWorld().effects.map((state) => ({ ...state, ...patch[state.effect] }));
}

const blockLabels = (page: Page) => page.locator(".effect > .row:first-child > span").allTextContents();
const toggle = (page: Page, label: string) => page.getByRole("checkbox", { name: label });
const option = (page: Page, label: string) => page.getByRole("button", { name: label, exact: true });
const slider = (page: Page, label: string) => page.getByRole("slider", { name: label });
const lastSent = async (app: { webview: { calls(c: string): Promise<{ args: Record<string, unknown> }[]> } }) =>
  (await app.webview.calls("driver_effects")).at(-1)!.args;

async function ready(page: Page) {
  await expect.poll(() => page.getByTestId("effects-refresh").textContent()).toBe("Обновить эффекты");
}

describe("the effects views", () => {
  it("list the effects of their tab in the driver's order and hand the surround switch on", async () => {
    const world: Partial<FakeWorld> = { effects: effects({ surround: { enabled: true } }) };
    const fx = await openView(browser(), "effects", { world });
    try {
      await ready(fx.page);
      expect(await blockLabels(fx.page)).toEqual(["Tolvane", "Thrumo", "Шумоподавление микрофона"]);
      expect((await fx.webview.calls("driver_effects"))[0].args).toEqual({ toggle: null, setting: null });
      expect(await surroundCalls(fx)).toEqual([true]);
    } finally {
      await fx.close();
    }
    const surround = await openView(browser(), "surround", { world });
    try {
      await ready(surround.page);
      expect(await blockLabels(surround.page)).toEqual(["Объёмный звук"]);
      expect(await surroundCalls(surround)).toEqual([true]);
    } finally {
      await surround.close();
    }
  });

  it("send each switch and setting as its own change and show the driver's answer", async () => {
    const app = await openView(browser(), "surround", { world: { effects: effects({ surround: { enabled: false } }) } });
    try {
      const { page } = app;
      await ready(page);
      expect(await option(page, "Средняя").getAttribute("aria-pressed")).toBe("true");
      await toggle(page, "Объёмный звук").check();
      await expect.poll(() => lastSent(app)).toEqual({ toggle: { effect: "surround", enabled: true }, setting: null });
      await expect.poll(() => surroundCalls(app)).toEqual([false, true]);

      for (const [label, parameter, value] of [
        ["Большая", "roomSize", 0],
        ["Маленькая", "roomSize", 2],
        ["Кино", "surroundMode", 1],
      ] as const) {
        await option(page, label).click();
        await expect.poll(() => lastSent(app)).toEqual({ toggle: null, setting: { parameter, value } });
        await expect.poll(() => option(page, label).getAttribute("aria-pressed")).toBe("true");
      }
      // The pressed option sends nothing.
      const count = (await app.webview.calls("driver_effects")).length;
      await option(page, "Кино").click();
      await option(page, "Маленькая").click();
      await page.getByTestId("effects-refresh").click();
      await expect.poll(() => lastSent(app)).toEqual({ toggle: null, setting: null });
      expect(await app.webview.calls("driver_effects")).toHaveLength(count + 1);
      await expect.poll(async () => (await app.webview.world()).effects[2]).toMatchObject({
        enabled: true,
        settings: [
          { parameter: "roomSize", value: 2 },
          { parameter: "surroundMode", value: 1 },
        ],
      });
    } finally {
      await app.close();
    }
  });

  it("let levels move only while their effect is on, and save a level when it is released", async () => {
    const app = await openView(browser(), "effects", {
      world: { effects: effects({ tolvane: { enabled: true, settings: [{ parameter: "tolvaneLevel", value: 3 }] } }) },
    });
    try {
      const { page } = app;
      await ready(page);
      expect(await slider(page, "Уровень баса").isDisabled()).toBe(true);
      expect(await option(page, "300 Гц").isDisabled()).toBe(false);

      // Dragging from 3 to 8 and releasing sends one setting with 8.
      const level = slider(page, "Интенсивность");
      const box = (await level.boundingBox())!;
      const at = (v: number) => box.x + 8 + ((box.width - 16) * v) / 10;
      const y = box.y + box.height / 2;
      await page.mouse.move(at(3), y);
      await page.mouse.down();
      for (const v of [4, 5, 6, 7, 8]) await page.mouse.move(at(v), y);
      expect(await page.locator(".row output").first().textContent()).toBe("8/10");
      expect(await app.webview.calls("driver_effects")).toHaveLength(1);
      await page.mouse.up();
      await expect.poll(() => lastSent(app)).toEqual({ toggle: null, setting: { parameter: "tolvaneLevel", value: 8 } });

      // Released at the driver's value: nothing is sent.
      await ready(page);
      await page.mouse.move(at(8), y);
      await page.mouse.down();
      await page.mouse.move(at(5), y);
      await page.mouse.move(at(8), y);
      await page.mouse.up();
      // A keyboard step is a committed change of its own.
      await level.press("ArrowLeft");
      await expect.poll(() => lastSent(app)).toEqual({ toggle: null, setting: { parameter: "tolvaneLevel", value: 7 } });
      expect(await app.webview.calls("driver_effects")).toHaveLength(3);
    } finally {
      await app.close();
    }
  });

  it("keep a released level on display while it is saved, then show what the driver answered", async () => {
    const world = { effects: effects({ tolvane: { enabled: true, settings: [{ parameter: "tolvaneLevel", value: 3 }] } }) };
    const app = await openView(browser(), "effects", { world, hold: ["driver_effects"] });
    try {
      const { page, webview } = app;
      await webview.waitForCalls("driver_effects");
      await webview.resolve("driver_effects");
      await ready(page);
      const level = slider(page, "Интенсивность");
      const reading = page.locator(".effect[data-effect=tolvane] .row output");
      const box = (await level.boundingBox())!;
      const at = (v: number) => box.x + 8 + ((box.width - 16) * v) / 10;
      const y = box.y + box.height / 2;
      await page.mouse.move(at(3), y);
      await page.mouse.down();
      await page.mouse.move(at(8), y);
      await page.mouse.up();
      await webview.waitForCalls("driver_effects", 2);
      await expect.poll(() => level.isDisabled()).toBe(true);
      // Effects run after an animation frame: give the disabled slider two before reading it.
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      expect(await reading.textContent()).toBe("8/10");
      // The driver kept its value: the slider shows that once the call has ended.
      await webview.resolve("driver_effects", world.effects);
      await expect.poll(() => reading.textContent()).toBe("3/10");
    } finally {
      await app.close();
    }
  });

  it("show driver values outside the choices and levels as the driver reports them", async () => {
    const app = await openView(browser(), "effects", {
      world: {
        effects: effects({
          tolvane: { settings: [{ parameter: "tolvaneLevel", value: 12 }] },
          bass: { settings: [{ parameter: "bassLevel", value: 0 }, { parameter: "bassCutoff", value: 250 }] },
        }),
      },
    });
    try {
      const { page } = app;
      await ready(page);
      expect(await slider(page, "Интенсивность").count()).toBe(0);
      expect(await page.locator(".row output").allTextContents()).toEqual(["0/10"]);
      expect(await page.locator('.effect-options [aria-pressed="true"]').count()).toBe(0);
      expect(await page.locator(".effect-choice small").textContent()).toBe("Текущее значение драйвера — 250");
      await option(page, "200 Гц").click();
      await expect.poll(() => lastSent(app)).toEqual({ toggle: null, setting: { parameter: "bassCutoff", value: 200 } });
      await expect.poll(() => page.locator(".effect-choice small").count()).toBe(0);
    } finally {
      await app.close();
    }
  });

  it("disable an effect that could not be read and show why", async () => {
    const reason = "Включите обработку микрофона в панели Q-Varda";
    const app = await openView(browser(), "effects", {
      world: { effects: effects({ noiseReduction: { enabled: null, unavailable: reason, settings: [] } }) },
    });
    try {
      const { page } = app;
      await ready(page);
      expect(await toggle(page, "Шумоподавление микрофона").isDisabled()).toBe(true);
      expect(await page.locator('[data-effect="noiseReduction"] small').textContent()).toBe(reason);
      expect(await toggle(page, "Tolvane").isDisabled()).toBe(false);
    } finally {
      await app.close();
    }
  });

  it("while a call runs disable every control; a failure clears the list until a refresh reads again", async () => {
    const app = await openView(browser(), "effects", { hold: ["driver_effects"] });
    try {
      const { page, webview } = app;
      const refresh = page.getByTestId("effects-refresh");
      await expect.poll(() => refresh.textContent()).toBe("Читаем драйвер…");
      expect(await refresh.isDisabled()).toBe(true);
      await webview.resolve("driver_effects");
      await ready(page);

      await toggle(page, "Thrumo").click();
      await webview.waitForCalls("driver_effects", 2);
      expect(await toggle(page, "Tolvane").isDisabled()).toBe(true);
      expect(await option(page, "100 Гц").isDisabled()).toBe(true);
      await webview.reject("driver_effects", "Драйвер не подтвердил изменение (0x80070057)");
      await expect.poll(() => page.getByRole("alert").textContent()).toBe("Драйвер не подтвердил изменение (0x80070057)");
      expect(await page.locator(".effect").count()).toBe(0);
      // The header's badge keeps its last state: nothing is handed on after a failure.
      expect(await surroundCalls(app)).toEqual([false]);

      await refresh.click();
      await webview.resolve("driver_effects");
      await expect.poll(() => page.locator(".effect").count()).toBe(3);
      expect(await page.getByRole("alert").count()).toBe(0);
    } finally {
      await app.close();
    }
  });

  it("outside the desktop shell fail with their own message and send nothing", async () => {
    const app = await openView(browser(), "effects", { outsideShell: true });
    try {
      await expect.poll(() => app.page.getByRole("alert").textContent()).toBe(
        "Откройте Sonvexa в Windows для доступа к драйверу.",
      );
      expect(await app.page.locator(".effect").count()).toBe(0);
    } finally {
      await app.close();
    }
  });
});
