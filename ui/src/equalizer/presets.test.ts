import { describe, expect, it } from "vitest";
import { PRESETS_KEY, loadPresets, presetName, storePresets, withPreset, withoutPreset } from "./presets";

const bands = (first = 0) => [first, 0, 0, 0, 0, 0, 0, 0, 0, 0];

function memoryStorage(text?: string) {
  const items = new Map<string, string>(text === undefined ? [] : [[PRESETS_KEY, text]]);
  return {
    items,
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => void items.set(key, value),
  };
}

describe("loadPresets", () => {
  it("keeps the valid presets in their order and drops the others", () => {
    const stored = [
      { name: "Рок", bands: bands(4) },
      { name: "девять", bands: bands().slice(1) },
      { name: "21", bands: bands(21) },
      { name: "дробь", bands: bands(2.5) },
      { name: 7, bands: bands() },
      { name: "текст", bands: bands().map(String) },
      null,
      { name: "−20", bands: bands(-20), extra: true },
    ];
    expect(loadPresets(memoryStorage(JSON.stringify(stored)))).toEqual([
      { name: "Рок", bands: bands(4) },
      { name: "−20", bands: bands(-20) },
    ]);
  });

  it.each([
    ["an absent key", undefined],
    ["a text that does not parse", "[{"],
    ["an object", '{"name":"Рок","bands":[0,0,0,0,0,0,0,0,0,0]}'],
    ["null", "null"],
  ])("gives an empty list for %s", (_, text) => expect(loadPresets(memoryStorage(text))).toEqual([]));
});

describe("saving and deleting", () => {
  it("replaces a preset of exactly the same name and moves it to the end; other letter case is another", () => {
    const list = [
      { name: "Рок", bands: bands(1) },
      { name: "Джаз", bands: bands(2) },
    ];
    expect(withPreset(list, "Рок", bands(5))).toEqual([
      { name: "Джаз", bands: bands(2) },
      { name: "Рок", bands: bands(5) },
    ]);
    expect(withPreset(list, "рок", bands(5)).map((p) => p.name)).toEqual(["Рок", "Джаз", "рок"]);
    expect(withoutPreset(list, "Рок")).toEqual([{ name: "Джаз", bands: bands(2) }]);
    expect(presetName("  Мой пресет \t")).toBe("Мой пресет");
  });

  it("writes the list as {name, bands} objects and reports a refused write", () => {
    const storage = memoryStorage();
    expect(storePresets(storage, [{ name: "Рок", bands: bands(3) }])).toBe(true);
    expect(JSON.parse(storage.items.get(PRESETS_KEY)!)).toEqual([{ name: "Рок", bands: bands(3) }]);
    const full = {
      ...storage,
      setItem: () => {
        throw new DOMException("quota", "QuotaExceededError");
      },
    };
    expect(storePresets(full, [])).toBe(false);
    expect(storePresets(undefined, [])).toBe(false);
  });
});
