import { describe, expect, it } from "vitest";
import type { TestPage as Page } from "../support";
import { openPage, usePageBrowser, type OpenPageOptions, type PageUnderTest } from "../support";

const browser = usePageBrowser();
const KEY = "sonvexa-orbit-v1";
const FLAT = { enabled: false, bands: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0] };
const BOOSTED = { enabled: true, bands: [6, 4, 2, 0, 0, 0, 0, 0, 0, 0] };

/** Opens the page with `prefs` stored, once the first report is in. */
async function withPage(
  prefs: Record<string, unknown> | undefined,
  options: OpenPageOptions,
  body: (app: PageUnderTest) => Promise<void>,
) {
  const storage = prefs === undefined ? undefined : { [KEY]: JSON.stringify(prefs) };
  const app = await openPage(browser(), { ...options, storage });
  try {
    await app.webview.waitForCalls("diagnostics");
    await body(app);
  } finally {
    await app.close();
  }
}

const stored = (page: Page) => page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? "null"), KEY);
const pickerName = (page: Page) => page.getByTestId("profile-name").textContent();
const button = (page: Page, label: string) => page.getByRole("button", { name: label, exact: true });
const rowTexts = (page: Page) =>
  page.getByTestId("profile-manager").locator(".preset").evaluateAll((rows) =>
    rows.map((row) => [row.querySelector("span")?.textContent, row.querySelector("small")?.textContent]),
  );

async function openManager(page: Page) {
  await page.getByTestId("profile").click();
  await page.getByTestId("manage-profiles").click();
  await page.getByTestId("profile-manager").waitFor();
}

/** Applies a profile from the pop-up, which closes. */
async function pickFromPopup(page: Page, name: string) {
  await page.getByTestId("profile").click();
  await page.getByTestId("picker-entry").filter({ hasText: name }).click();
  await page.waitForSelector(".popup", { state: "detached" });
}

/** The equalizer and volume commands in the order they were sent. */
async function deviceWrites(app: PageUnderTest) {
  return (await app.webview.calls())
    .filter((call) => call.command === "equalizer" || call.command === "set_audio")
    .map((call) =>
      call.command === "equalizer"
        ? `equalizer ${call.args.edit ? "edit" : "read"}`
        : `${(call.args as { target: string }).target} ${JSON.stringify((call.args as { change: unknown }).change)}`,
    );
}

describe("the profile manager", () => {
  it("lists the built-ins unsaved on a fresh page, saves one without a name and keeps it across a reload", async () => {
    await withPage(undefined, {}, async ({ page }) => {
      await openManager(page);
      expect(await rowTexts(page)).toEqual([
        ["Игры", "Не настроен"],
        ["Музыка", "Не настроен"],
        ["Discord", "Не настроен"],
      ]);
      expect(await page.getByTestId("profiles-not-ready").count()).toBe(0);
      await button(page, "Сохранить профиль «Игры»").click();
      await button(page, "Обновить профиль «Игры»").waitFor();
      expect(await stored(page)).toMatchObject({ profiles: { "0": { volume: 35, mic: 70, eq: FLAT } }, selected: null });
      expect((await stored(page)).profiles["0"]).not.toHaveProperty("name");
      expect((await rowTexts(page))[0]).toEqual(["Игры", "Звук 35% · Микрофон 70% · EQ выкл."]);

      await page.reload();
      await openManager(page);
      expect((await rowTexts(page))[0]).toEqual(["Игры", "Звук 35% · Микрофон 70% · EQ выкл."]);
    });
  });

  it("creates, renames and deletes profiles, keeping names unique whatever their letter case", async () => {
    await withPage(undefined, {}, async ({ page }) => {
      await openManager(page);
      const field = page.getByRole("textbox", { name: "Название профиля" });
      const create = button(page, "Создать профиль");

      await field.fill("  игры ");
      expect(await page.getByTestId("profile-name-taken").textContent()).toBe("Профиль с таким названием уже есть.");
      expect(await create.isDisabled()).toBe(true);
      await field.fill("   ");
      expect(await create.isDisabled()).toBe(true);
      await field.fill("  Кино ");
      expect(await page.getByTestId("profile-name-taken").count()).toBe(0);
      await field.press("Enter");
      await button(page, "Обновить профиль «Кино»").waitFor();
      expect(await field.inputValue()).toBe("");
      const [id, created] = Object.entries((await stored(page)).profiles)[0] as [string, { name: string }];
      expect(id).toMatch(/^custom-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
      expect(created).toEqual({ name: "Кино", volume: 35, mic: 70, eq: FLAT });

      // Rename: another entry's name is taken, the own one in other letter case is not.
      await button(page, "Переименовать профиль «Кино»").click();
      const rename = page.getByRole("textbox", { name: "Новое название профиля «Кино»" });
      await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("data-testid"))).toBe("profile-name-input");
      await rename.fill("музыка");
      expect(await button(page, "Сохранить название").isDisabled()).toBe(true);
      await page.getByTestId("profile-name-taken").waitFor();
      await rename.fill("КИНО");
      expect(await button(page, "Сохранить название").isEnabled()).toBe(true);
      await rename.press("Escape");
      expect(await page.locator(".audio-panel h1").textContent()).toBe("Профили");
      expect(await page.getByTestId("profile-rename-form").count()).toBe(0);

      await button(page, "Переименовать профиль «Кино»").click();
      await rename.fill(" Вечер ");
      await rename.press("Enter");
      await button(page, "Переименовать профиль «Вечер»").waitFor();
      expect((await stored(page)).profiles[id]).toEqual({ ...created, name: "Вечер" });

      // Delete a custom profile and a built-in never saved; the built-in's name becomes free.
      await button(page, "Удалить профиль «Вечер»").click();
      await button(page, "Удалить профиль «Discord»").click();
      expect((await rowTexts(page)).map(([name]) => name)).toEqual(["Игры", "Музыка"]);
      expect((await stored(page)).profiles).toEqual({ "2": null });
      await field.fill("discord");
      expect(await create.isEnabled()).toBe(true);

      await page.reload();
      await openManager(page);
      expect((await rowTexts(page)).map(([name]) => name)).toEqual(["Игры", "Музыка"]);
    });
  });

  it("skips stored profiles of the wrong shape and shows the rest", async () => {
    const prefs = {
      profiles: {
        "0": 5,
        "custom-x": { name: "Сломанный", volume: "громко", mic: 1 },
        "custom-y": { name: "Целый", volume: 10, mic: 20 },
      },
      selected: "custom-x",
    };
    await withPage(prefs, {}, async ({ page }) => {
      expect(await pickerName(page)).toBe("Профили");
      await openManager(page);
      expect(await rowTexts(page)).toEqual([
        ["Музыка", "Не настроен"],
        ["Discord", "Не настроен"],
        ["Целый", "Звук 10% · Микрофон 20%"],
      ]);
    });
  });

  it("asks for the station and disables saving while the microphone cannot be written", async () => {
    const microphone = { active: true, writable: false, volume: null, muted: null, channels: [], surround: null };
    await withPage({ profiles: { "1": { volume: 60, mic: 40 } } }, { world: { microphone } }, async ({ page }) => {
      await page.getByTestId("profile").click();
      expect(await page.getByTestId("picker-entry").filter({ hasText: "Музыка" }).isDisabled()).toBe(true);
      expect(await page.getByTestId("picker-entry").filter({ hasText: "Игры" }).isEnabled()).toBe(true);
      await page.getByTestId("manage-profiles").click();
      expect(await page.getByTestId("profiles-not-ready").textContent()).toBe(
        "Для записи и применения настроек подключите динамики и микрофон Varnel.",
      );
      for (const label of ["Сохранить профиль «Игры»", "Обновить профиль «Музыка»", "Создать профиль"]) {
        expect(await button(page, label).isDisabled()).toBe(true);
      }
      expect(await page.getByTestId("profile-select").isDisabled()).toBe(true);
      expect(await button(page, "Удалить профиль «Музыка»").isEnabled()).toBe(true);
    });
  });

  it("shows a refused write and keeps what was shown, the creation field and an open rename included", async () => {
    await withPage({ profiles: { "2": { volume: 10, mic: 20 } } }, {}, async (app) => {
      const { page } = app;
      await openManager(page);
      await page.evaluate(() => {
        Storage.prototype.setItem = () => {
          throw new DOMException("full", "QuotaExceededError");
        };
      });
      await button(page, "Сохранить профиль «Игры»").click();
      await expect.poll(() => page.getByTestId("audio-panel").getByTestId("panel-error").textContent()).toBe("Не удалось сохранить настройки на диске.");
      await button(page, "Удалить профиль «Музыка»").click();
      const field = page.getByRole("textbox", { name: "Название профиля" });
      await field.fill("Кино");
      const reads = (await app.webview.calls("diagnostics")).length;
      await field.press("Enter");
      await app.webview.waitForCalls("diagnostics", reads + 1);
      await expect.poll(() => field.isEnabled()).toBe(true);
      expect(await field.inputValue()).toBe("Кино");
      await button(page, "Переименовать профиль «Discord»").click();
      await page.getByTestId("profile-name-input").fill("Звонки");
      await page.getByTestId("profile-name-input").press("Enter");
      expect(await page.getByTestId("profile-name-input").inputValue()).toBe("Звонки");
      await page.getByTestId("profile-name-input").press("Escape");
      expect(await rowTexts(page)).toEqual([
        ["Игры", "Не настроен"],
        ["Музыка", "Не настроен"],
        ["Discord", "Звук 10% · Микрофон 20%"],
      ]);
      expect(await page.getByTestId("audio-panel").getByTestId("panel-error").textContent()).toBe("Не удалось сохранить настройки на диске.");
      expect(await stored(page)).toEqual({ profiles: { "2": { volume: 10, mic: 20 } } });
    });
  });

  it("runs one profile operation at a time and disables what leads to another", async () => {
    await withPage({ profiles: { "1": { volume: 60, mic: 40 } } }, { hold: ["equalizer"] }, async (app) => {
      const { page } = app;
      await openManager(page);
      await button(page, "Сохранить профиль «Игры»").click();
      await app.webview.waitForCalls("equalizer");
      for (const label of ["Сохранить профиль «Discord»", "Обновить профиль «Музыка»", "Переименовать профиль «Музыка»", "Удалить профиль «Игры»"]) {
        expect(await button(page, label).isDisabled()).toBe(true);
      }
      expect(await page.getByTestId("profile-select").isDisabled()).toBe(true);
      expect(await page.getByRole("textbox", { name: "Название профиля" }).isDisabled()).toBe(true);
      await page.getByTestId("profile").click();
      expect(await page.getByTestId("picker-entry").evaluateAll((all) => all.map((b) => (b as HTMLButtonElement).disabled))).toEqual([
        true,
        true,
        true,
      ]);
      await page.keyboard.press("Escape");

      await app.webview.resolve("equalizer");
      await button(page, "Обновить профиль «Игры»").waitFor();
      expect(await button(page, "Удалить профиль «Игры»").isEnabled()).toBe(true);
      expect((await app.webview.calls("diagnostics")).length).toBeGreaterThanOrEqual(2);
      expect(await app.webview.calls("equalizer")).toHaveLength(1);
    });
  });
});

describe("applying a profile", () => {
  const prefs = { profiles: { "1": { volume: 20, mic: 30, eq: BOOSTED }, "2": { volume: 50, mic: 60 } } };

  it("writes the equalizer before the volumes, names the profile in effect and follows the sliders", async () => {
    await withPage(prefs, {}, async (app) => {
      const { page } = app;
      expect(await pickerName(page)).toBe("Профили");
      await pickFromPopup(page, "Музыка");
      await expect.poll(() => pickerName(page)).toBe("Музыка");
      expect(await deviceWrites(app)).toEqual([
        "equalizer read",
        "equalizer edit",
        'speakers {"volume":20}',
        'microphone {"volume":30}',
      ]);
      expect((await app.webview.world()).equalizer).toEqual(BOOSTED);
      expect((await stored(page)).selected).toBe(1);

      await page.getByTestId("profile").click();
      expect(await page.getByTestId("picker-entry").evaluateAll((all) => all.map((b) => b.getAttribute("data-selected")))).toEqual([
        "false",
        "true",
        "false",
      ]);
      await page.keyboard.press("Escape");

      await page.getByTestId("rail-sound").click();
      const speakers = page.getByTestId("speakers-level").locator("input");
      await speakers.fill("21");
      await expect.poll(() => pickerName(page)).toBe("Профили");
      await speakers.fill("20");
      await expect.poll(() => pickerName(page)).toBe("Музыка");
    });
  });

  it("after a reload names a profile with an equalizer only once the equalizer was read", async () => {
    const selected = { ...prefs, selected: 1 };
    const world = {
      speakers: { active: true, writable: true, volume: 20, muted: false, channels: [100, 100], surround: false },
      microphone: { active: true, writable: true, volume: 30, muted: false, channels: [], surround: null },
      equalizer: BOOSTED,
    };
    await withPage(selected, { world }, async ({ page }) => {
      await page.getByTestId("station-text").filter({ hasText: "Станция USB" }).waitFor();
      expect(await pickerName(page)).toBe("Профили");
      await page.getByTestId("rail-eq").click();
      await expect.poll(() => pickerName(page)).toBe("Музыка");
    });
    await withPage({ ...prefs, selected: 2 }, { world: { ...world, speakers: { ...world.speakers, volume: 50 }, microphone: { ...world.microphone, volume: 60 } } }, async ({ page }) => {
      await expect.poll(() => pickerName(page)).toBe("Discord");
    });
  });

  it("changes no volume and keeps the selection when the driver does not confirm the equalizer", async () => {
    await withPage({ ...prefs, selected: 2 }, { answers: { equalizer: FLAT } }, async (app) => {
      const { page } = app;
      await pickFromPopup(page, "Музыка");
      await expect.poll(() => page.getByTestId("warning").textContent()).toBe("Драйвер не подтвердил настройки эквалайзера.");
      expect(await deviceWrites(app)).toEqual(["equalizer read", "equalizer edit"]);
      expect((await stored(page)).selected).toBe(2);
    });
  });

  it("keeps the selection when a volume change fails, and a deleted selection leaves the picker unnamed", async () => {
    const world = {
      speakers: { active: true, writable: true, volume: 50, muted: false, channels: [100, 100], surround: false },
      microphone: { active: true, writable: true, volume: 60, muted: false, channels: [], surround: null },
    };
    await withPage({ ...prefs, selected: 2 }, { world }, async (app) => {
      const { page } = app;
      await expect.poll(() => pickerName(page)).toBe("Discord");
      await app.webview.failNext("set_audio", "Нет доступа к аудиоустройству Pellix Varnel по USB (0x80004005)");
      await pickFromPopup(page, "Музыка");
      await expect.poll(() => page.getByTestId("warning").textContent()).toBe("Нет доступа к аудиоустройству Pellix Varnel по USB (0x80004005)");
      expect((await stored(page)).selected).toBe(2);
      await openManager(page);
      await button(page, "Удалить профиль «Discord»").click();
      expect(await pickerName(page)).toBe("Профили");
      expect(await stored(page)).toMatchObject({ profiles: { "2": null }, selected: null });
    });
  });
});
