import { describe, expect, it } from "vitest";
import { PREFS_STORAGE_KEY, defaultPrefs, loadPrefs, patchPrefs, storePrefs, type PrefsStorage } from "./prefs";

function memoryStorage(initial?: string) {
  const items = new Map<string, string>();
  if (initial !== undefined) items.set(PREFS_STORAGE_KEY, initial);
  const storage: PrefsStorage = {
    getItem: (key) => items.get(key) ?? null,
    setItem: (key, value) => void items.set(key, value),
  };
  return { items, storage: () => storage };
}

describe("loadPrefs", () => {
  it.each<[string, string | undefined, Record<string, unknown>]>([
    ["empty storage gives the defaults", undefined, {}],
    ["text that is not JSON gives the defaults", "{theme:", {}],
    ["JSON that is not an object gives the defaults", "[1,2]", {}],
    ["JSON null gives the defaults", "null", {}],
    ["a theme other than exactly dark is light", '{"theme":"Dark"}', {}],
    ["the dark theme is kept", '{"theme":"dark"}', { theme: "dark" }],
    ["stored choices are laid over the defaults", '{"intro":false,"black":true,"selected":1}', { intro: false, black: true, selected: 1 }],
    [
      "members of the wrong type fall back to their defaults",
      '{"intro":"no","black":1,"selected":{},"profiles":[]}',
      {},
    ],
    ["a custom profile's id is kept as text", '{"selected":"custom-1"}', { selected: "custom-1" }],
  ])("%s", (_, stored, expected) => {
    expect(loadPrefs(memoryStorage(stored).storage)).toEqual({ ...defaultPrefs(), ...expected });
  });

  it("keeps members it does not know and the stored profiles", () => {
    const stored = { profiles: { "0": { volume: 10, mic: 20 }, "1": null }, later: { x: 1 } };
    expect(loadPrefs(memoryStorage(JSON.stringify(stored)).storage)).toMatchObject(stored);
  });

  it("gives the defaults when the storage itself cannot be reached", () => {
    expect(
      loadPrefs(() => {
        throw new DOMException("denied", "SecurityError");
      }),
    ).toEqual(defaultPrefs());
  });
});

describe("storing the record", () => {
  it("writes the whole record with the patch laid over it and keeps unknown members", () => {
    const { items, storage } = memoryStorage('{"theme":"dark","profiles":{"2":null},"later":[1]}');
    const current = loadPrefs(storage);
    const next = patchPrefs(current, { intro: false });
    expect(storePrefs(storage, next)).toBe(true);
    expect(JSON.parse(items.get(PREFS_STORAGE_KEY)!)).toEqual({
      theme: "dark",
      intro: false,
      black: false,
      selected: null,
      profiles: { "2": null },
      later: [1],
    });
    expect(current.intro).toBe(true);
  });

  it("reports a refused write as false", () => {
    const refusing: PrefsStorage = {
      getItem: () => null,
      setItem: () => {
        throw new DOMException("full", "QuotaExceededError");
      },
    };
    expect(storePrefs(() => refusing, defaultPrefs())).toBe(false);
  });
});
