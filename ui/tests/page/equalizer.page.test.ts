import { describe, expect, it } from "vitest";
import type { TestPage as Page } from "../support";
import { boxOf, chooseOption, openView, optionsOf, setTheme, styleOf, usePageBrowser } from "../support";

const browser = usePageBrowser();

const bands = (...set: [number, number][]) => {
  const list = [0, 0, 0, 0, 0, 0, 0, 0, 0, 0];
  for (const [i, v] of set) list[i] = v;
  return list;
};
const PRESETS_KEY = "sonvexa-eq-v1";

const ui = (page: Page) => ({
  switch: page.getByRole("switch", { name: "Включить эквалайзер" }),
  slider: (hz: string) => page.getByRole("slider", { name: `${hz} Гц` }),
  presets: page.getByRole("combobox", { name: "Мои пресеты" }),
  name: page.getByRole("textbox", { name: "Название пресета" }),
  button: (text: string) => page.getByRole("button", { name: text, exact: true }),
  status: page.getByTestId("eq-status"),
  alert: page.getByRole("alert"),
});

const shownBands = (page: Page) => page.locator(".eq-band output").allTextContents();
const storedPresets = (page: Page) => page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? "null"), PRESETS_KEY);
const selectedPreset = (page: Page) => page.getByTestId("eq-presets").textContent();

describe("the equalizer view", () => {
  it("shows the driver's equalizer and sends the switch and every slider step as an edit", async () => {
    const app = await openView(browser(), "equalizer", {
      world: { equalizer: { enabled: false, bands: bands([3, 3], [8, -2]) } },
    });
    try {
      const { page, webview } = app;
      const view = ui(page);
      await expect.poll(() => shownBands(page)).toEqual(["0", "0", "0", "+3", "0", "0", "0", "0", "-2", "0"]);
      expect(await page.locator(".eq-band > span").allTextContents()).toEqual(
        ["30", "60", "120", "250", "500", "1к", "2к", "4к", "8к", "16к"],
      );
      expect(await page.locator(".eq-axis").textContent()).toBe("+200 дБ−20");
      expect(await view.slider("250").getAttribute("aria-valuetext")).toBe("3 дБ");
      expect(await view.slider("8000").getAttribute("aria-valuetext")).toBe("-2 дБ");
      expect(await view.switch.getAttribute("aria-checked")).toBe("false");
      expect((await webview.calls("equalizer"))[0].args).toEqual({ edit: null });

      await view.switch.click();
      await expect.poll(() => view.switch.getAttribute("aria-checked")).toBe("true");
      await view.slider("1000").focus();
      await page.keyboard.press("ArrowUp");
      await expect.poll(() => webview.calls("equalizer")).toHaveLength(3);
      const edits = (await webview.calls("equalizer")).slice(1).map((c) => c.args.edit);
      expect(edits).toEqual([
        { before: { enabled: false, bands: bands([3, 3], [8, -2]) }, after: { enabled: true, bands: bands([3, 3], [8, -2]) } },
        { before: { enabled: true, bands: bands([3, 3], [8, -2]) }, after: { enabled: true, bands: bands([3, 3], [5, 1], [8, -2]) } },
      ]);
      await expect.poll(() => shownBands(page)).toEqual(["0", "0", "0", "+3", "0", "+1", "0", "0", "-2", "0"]);
      // The path is the style's property (animated where the engine knows CSS d) and the attribute.
      const curve = await page.$eval(".eq-curve path", (p) => ({
        style: (p as SVGPathElement).style.getPropertyValue("d"),
        attribute: p.getAttribute("d"),
      }));
      if (await page.evaluate(() => CSS.supports("d", 'path("M0 0")'))) {
        expect(curve.style).toContain("M 0.5 20 C 0.79 20 1.21 20 1.5 20");
        expect(curve.style).toContain("C 4.79 20 5.21 19 5.5 19");
      }
      expect(curve.attribute).toContain("M .5 20 C 0.79 20 1.21 20 1.5 20");
      expect(curve.attribute).toContain("C 4.79 20 5.21 19 5.5 19");
    } finally {
      await app.close();
    }
  });

  it("sends one edit per driver answer with the newest value while a slider moves fast", async () => {
    const app = await openView(browser(), "equalizer");
    try {
      const { page, webview } = app;
      const view = ui(page);
      await expect.poll(() => shownBands(page)).toHaveLength(10);
      await webview.hold("equalizer");
      await view.slider("30").focus();
      for (let i = 0; i < 5; i++) await page.keyboard.press("ArrowUp");
      await expect.poll(() => shownBands(page).then((b) => b[0])).toBe("+5");
      expect(await webview.calls("equalizer")).toHaveLength(2);
      await webview.resolve("equalizer");
      const [, first, second] = await webview.waitForCalls("equalizer", 3);
      expect((first.args.edit as any).after.bands[0]).toBe(1);
      expect((second.args.edit as any).before.bands[0]).toBe(1);
      expect((second.args.edit as any).after.bands[0]).toBe(5);
      await webview.resolve("equalizer");
      await expect.poll(async () => (await webview.world()).equalizer.bands[0]).toBe(5);
      expect(await webview.calls("equalizer")).toHaveLength(3);
    } finally {
      await app.close();
    }
  });

  it("after a change by another program re-reads with the controls disabled, then shows the driver's equalizer", async () => {
    const conflict = "Настройки изменились в другой программе. Обновите значения. (0x80070057)";
    const app = await openView(browser(), "equalizer");
    try {
      const { page, webview } = app;
      const view = ui(page);
      await expect.poll(() => shownBands(page)).toHaveLength(10);
      await webview.setWorld({ equalizer: { enabled: true, bands: bands([0, -7]) } });
      await webview.hold("equalizer");
      await view.slider("120").focus();
      await page.keyboard.press("ArrowUp");
      await webview.waitForCalls("equalizer", 2);
      await webview.resolve("equalizer"); // the default answer: the conflict, as the driver sees it
      const [, edit, reread] = await webview.waitForCalls("equalizer", 3);
      expect(edit.value).toBe(conflict);
      expect(reread.args).toEqual({ edit: null });
      await expect.poll(() => view.alert.textContent()).toBe(conflict);
      expect(await view.switch.isDisabled()).toBe(true);
      expect(await view.slider("30").isDisabled()).toBe(true);
      await webview.resolve("equalizer");
      await expect.poll(() => shownBands(page).then((b) => b[0])).toBe("-7");
      expect(await view.switch.getAttribute("aria-checked")).toBe("true");
      expect(await view.slider("30").isDisabled()).toBe(false);
      expect(await view.alert.textContent()).toBe(conflict);
    } finally {
      await app.close();
    }
  });

  it("shows the reading hint, then a failed read with a retry that reads again", async () => {
    const app = await openView(browser(), "equalizer", { hold: ["equalizer"] });
    try {
      const { page, webview } = app;
      const view = ui(page);
      await expect.poll(() => page.locator(".equalizer .hint").textContent()).toBe("Читаем настройки Q-Varda…");
      await webview.reject("equalizer", "Эквалайзер недоступен. Проверьте драйвер Q-Varda для Varnel. (0x80070057)");
      await expect.poll(() => view.alert.textContent()).toBe(
        "Эквалайзер недоступен. Проверьте драйвер Q-Varda для Varnel. (0x80070057)",
      );
      expect(await view.switch.count()).toBe(0);
      await view.button("Повторить").click();
      await webview.resolve("equalizer");
      await expect.poll(() => view.switch.count()).toBe(1);
      expect(await view.alert.count()).toBe(0);
    } finally {
      await app.close();
    }
  });

  it("outside the desktop shell says so and sends nothing", async () => {
    const app = await openView(browser(), "equalizer", { outsideShell: true });
    try {
      const view = ui(app.page);
      await expect.poll(() => view.alert.textContent()).toBe("Откройте Sonvexa в Windows для доступа к драйверу.");
      expect(await view.button("Повторить").isVisible()).toBe(true);
    } finally {
      await app.close();
    }
  });
});

describe("equalizer presets", () => {
  it("are saved, chosen, replaced, deleted and kept across a reload, without the invalid stored ones", async () => {
    const stored = [
      { name: "Джаз", bands: bands([0, 4]) },
      { name: "сломанный", bands: bands([0, 21]) },
      { name: 5, bands: bands() },
    ];
    const app = await openView(browser(), "equalizer", { storage: { [PRESETS_KEY]: JSON.stringify(stored) } });
    try {
      const { page, webview } = app;
      const view = ui(page);
      await expect.poll(() => shownBands(page)).toHaveLength(10);
      expect(await optionsOf(page, view.presets)).toEqual(["Мои пресеты", "Джаз"]);
      expect(await view.status.textContent()).toBe("Изменения применяются сразу");
      expect(await view.button("Сохранить").isDisabled()).toBe(true);

      // A name of blanks cannot be saved; blanks around a name are trimmed.
      await view.name.fill("   ");
      expect(await view.button("Сохранить").isDisabled()).toBe(true);
      await view.slider("60").focus();
      await page.keyboard.press("ArrowDown");
      await view.name.fill("  Рок ");
      await view.button("Сохранить").click();
      expect(await view.status.textContent()).toBe("Пресет сохранён на этом ПК");
      expect(await storedPresets(page)).toEqual([
        { name: "Джаз", bands: bands([0, 4]) },
        { name: "Рок", bands: bands([1, -1]) },
      ]);
      expect(await selectedPreset(page)).toBe("Рок");
      expect(await view.button("Заменить").isVisible()).toBe(true);

      // Choosing a preset applies its bands only and names it in the field.
      await view.switch.click();
      await chooseOption(page, view.presets, "Джаз");
      await expect.poll(() => shownBands(page).then((b) => b.slice(0, 2))).toEqual(["+4", "0"]);
      expect(await view.name.inputValue()).toBe("Джаз");
      expect(await view.status.textContent()).toBe("Изменения применяются сразу");
      await expect.poll(async () => (await webview.world()).equalizer).toEqual({ enabled: true, bands: bands([0, 4]) });
      expect(await view.button("Удалить").isVisible()).toBe(true);

      // Another band makes the list fall back to its first entry; the name stays.
      await view.slider("16000").focus();
      await page.keyboard.press("ArrowUp");
      await expect.poll(() => selectedPreset(page)).toBe("Мои пресеты");
      expect(await view.name.inputValue()).toBe("Джаз");

      // Saving under an existing name replaces it and moves it to the end; other letter case is another.
      await view.button("Заменить").click();
      await view.name.fill("рок");
      await view.button("Сохранить").click();
      expect((await storedPresets(page)).map((p: { name: string }) => p.name)).toEqual(["Рок", "Джаз", "рок"]);
      expect((await storedPresets(page))[1].bands).toEqual(bands([0, 4], [9, 1]));

      await view.name.fill("Рок");
      await view.button("Удалить").click();
      expect(await view.status.textContent()).toBe("Пресет удалён");
      expect(await view.name.inputValue()).toBe("");
      expect(await view.button("Удалить").count()).toBe(0);

      await page.reload();
      await expect.poll(() => optionsOf(page, view.presets)).toEqual(["Мои пресеты", "Джаз", "рок"]);
    } finally {
      await app.close();
    }
  });

  it("keeps the list as it was when the storage refuses the write, and resets the bands only", async () => {
    const app = await openView(browser(), "equalizer", {
      world: { equalizer: { enabled: true, bands: bands([2, 6], [7, -9]) } },
    });
    try {
      const { page, webview } = app;
      const view = ui(page);
      await expect.poll(() => shownBands(page)).toHaveLength(10);
      await page.evaluate(() => {
        Storage.prototype.setItem = () => {
          throw new DOMException("full", "QuotaExceededError");
        };
      });
      await view.name.fill("Новый");
      await view.button("Сохранить").click();
      expect(await view.status.textContent()).toBe("Не удалось сохранить пресеты на этом ПК.");
      expect(await optionsOf(page, view.presets)).toEqual(["Мои пресеты"]);

      await view.button("Сбросить").click();
      await expect.poll(async () => (await webview.world()).equalizer).toEqual({ enabled: true, bands: bands() });
      expect(await view.status.textContent()).toBe("Изменения применяются сразу");
    } finally {
      await app.close();
    }
  });
});

describe("a band's slider", () => {
  /** Band i's slider box, its value and where its thumb's centre is drawn. */
  const band = async (page: Page, i: number) => {
    const slider = page.getByTestId(`eq-band-${i}`);
    const box = (await slider.boundingBox())!;
    const thumb = (await slider.locator(".eq-thumb").boundingBox())!;
    return { box, value: Number(await slider.getAttribute("aria-valuenow")), thumbY: thumb.y + thumb.height / 2 - box.y };
  };
  /** Band i's slider box once two readings in a row agree: the panel's layout has settled. */
  const settledBox = async (page: Page, i: number) => {
    let last = (await band(page, i)).box;
    await expect
      .poll(async () => {
        const next = (await band(page, i)).box;
        const same = next.x === last.x && next.y === last.y && next.height === last.height;
        last = next;
        return same;
      })
      .toBe(true);
    return last;
  };

  it("follows a vertical drag and a press on its track, and ignores a sideways drag", async () => {
    const app = await openView(browser(), "equalizer", { reducedMotion: true });
    try {
      const { page, webview } = app;
      await expect.poll(() => shownBands(page)).toHaveLength(10);
      let box = await settledBox(page, 2);
      const x = () => box.x + box.width / 2;
      // A press on the track near its top puts the thumb there; a drag to the middle brings it to 0.
      await page.mouse.move(x(), box.y + 10);
      await page.mouse.down();
      await expect.poll(async () => (await band(page, 2)).value).toBeGreaterThan(15);
      await page.mouse.move(x(), box.y + box.height / 2);
      await page.mouse.up();
      await expect.poll(async () => (await band(page, 2)).value).toBe(0);
      // A click on the lower end of the track.
      box = await settledBox(page, 2);
      await page.mouse.click(x(), box.y + box.height - 2);
      await expect.poll(async () => (await band(page, 2)).value).toBe(-20);
      const low = await band(page, 2);
      expect(low.thumbY).toBeCloseTo(low.box.height - 7.5, 0);
      await expect.poll(async () => (await webview.world()).equalizer.bands[2]).toBe(-20);

      // Sideways from the middle of band 5's thumb: nothing moves.
      await settledBox(page, 5);
      const middle = await band(page, 5);
      await page.mouse.move(middle.box.x + middle.box.width / 2, middle.box.y + middle.thumbY);
      await page.mouse.down();
      await page.mouse.move(middle.box.x + middle.box.width / 2 + 15, middle.box.y + middle.thumbY);
      await page.mouse.move(middle.box.x + middle.box.width / 2 + 40, middle.box.y + middle.thumbY);
      await page.mouse.up();
      expect((await band(page, 5)).value).toBe(0);
      expect((await webview.world()).equalizer.bands[5]).toBe(0);
    } finally {
      await app.close();
    }
  });

  it("moves its thumb with the value that the keys set", async () => {
    const app = await openView(browser(), "equalizer", { reducedMotion: true });
    try {
      const { page } = app;
      await expect.poll(() => shownBands(page)).toHaveLength(10);
      const before = await band(page, 0);
      expect(before.thumbY).toBeCloseTo(before.box.height / 2, 0);
      await page.getByTestId("eq-band-0").focus();
      for (let i = 0; i < 4; i++) await page.keyboard.press("ArrowUp");
      await page.keyboard.press("PageUp");
      await expect.poll(async () => (await band(page, 0)).value).toBe(8);
      const after = await band(page, 0);
      // 8 dB of 40 over the thumb's travel of the track less one thumb.
      expect(after.thumbY).toBeCloseTo(before.box.height / 2 - (8 / 40) * (before.box.height - 15), 0);
      expect(await shownBands(page).then((b) => b[0])).toBe("+8");
      await page.keyboard.press("End");
      await expect.poll(async () => (await band(page, 0)).value).toBe(20);
      await page.keyboard.press("Home");
      await expect.poll(async () => (await band(page, 0)).value).toBe(-20);
    } finally {
      await app.close();
    }
  });

  it("draws the response curve through the bands", async () => {
    const app = await openView(browser(), "equalizer", {
      reducedMotion: true,
      world: { equalizer: { enabled: true, bands: bands([0, 20], [9, -20]) } },
    });
    try {
      const { page } = app;
      await expect.poll(() => shownBands(page).then((b) => b[0])).toBe("+20");
      const drawn = await page.$eval(".eq-curve path", (p) => {
        const box = p.getBoundingClientRect();
        return { width: Math.round(box.width), height: Math.round(box.height) };
      });
      const area = (await page.locator(".eq-curve").boundingBox())!;
      // From the first band's centre to the last one's, and from +20 at the top to −20 at the bottom.
      expect(drawn.width).toBeGreaterThan(area.width * 0.85);
      expect(drawn.height).toBeGreaterThan(area.height * 0.95);
    } finally {
      await app.close();
    }
  });
});

describe("the equalizer's look", () => {
  it.each([
    [{ width: 960, height: 700 }, 112],
    [{ width: 440, height: 480 }, 77],
    [{ width: 960, height: 1000 }, 118],
  ])("at %j draws tracks %i px high with equal band columns and the curve between the thumbs' centres", async (viewport, track) => {
    const app = await openView(browser(), "equalizer", { viewport, reducedMotion: true });
    try {
      const { page } = app;
      await expect.poll(() => shownBands(page)).toHaveLength(10);
      const slider = (await page.locator(".eq-band .eq-slider").first().boundingBox())!;
      expect(Math.round(slider.height)).toBe(track);
      expect(slider.width).toBeLessThanOrEqual(24);
      expect(await boxOf(page.locator(".eq-axis"))).toMatchObject({ width: 30 });
      const columns = await page.locator(".eq-band").evaluateAll((els) => els.map((e) => Math.round(e.getBoundingClientRect().width)));
      expect(new Set(columns).size).toBe(1);
      const curve = (await page.locator(".eq-curve").boundingBox())!;
      expect(curve.y).toBeCloseTo(slider.y + 7.5, 0);
      expect(curve.y + curve.height).toBeCloseTo(slider.y + slider.height - 7.5, 0);
      expect(await boxOf(page.locator(".eq-switch"))).toMatchObject({ width: 42, height: 24 });
    } finally {
      await app.close();
    }
  });

  it("colours the switch and the tracks from the theme", async () => {
    const app = await openView(browser(), "equalizer", { reducedMotion: true });
    try {
      const { page } = app;
      const view = ui(page);
      await expect.poll(() => view.switch.count()).toBe(1);
      const look = async () => ({
        switch: await styleOf(page, ".eq-switch", "background-color"),
        track: await page.$eval(".eq-band", (band) => getComputedStyle(band, "::before").backgroundColor),
      });
      expect(await look()).toEqual({ switch: "rgb(169, 184, 203)", track: "rgb(198, 216, 246)" });
      await view.switch.click();
      await expect.poll(() => styleOf(page, ".eq-switch", "background-color")).toBe("rgb(18, 84, 234)");
      await setTheme(page, "dark");
      expect(await look()).toEqual({ switch: "rgb(50, 117, 212)", track: "rgb(64, 92, 126)" });
      const knob = await page.$eval(".eq-switch", (s) => getComputedStyle(s, "::before").translate);
      expect(knob).toBe("18px");
    } finally {
      await app.close();
    }
  });
});
