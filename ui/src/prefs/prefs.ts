// The stored preferences: one JSON record under "sonvexa-orbit-v1" in the web view's local storage.
// Members that this page does not know are kept and written back with the record.

import type { Equalizer } from "../device/records";

export const PREFS_STORAGE_KEY = "sonvexa-orbit-v1";

export type Theme = "light" | "dark";

/** A built-in profile's id is its number (0, 1, 2); a custom profile's id is "custom-" + a UUID. */
export type ProfileId = number | string;

export interface Profile {
  name?: string | null;
  volume: number;
  mic: number;
  eq?: Equalizer;
}

export interface Prefs {
  theme: Theme;
  intro: boolean;
  black: boolean;
  selected: ProfileId | null;
  /** Profile id (as member name) to the saved profile; null for a built-in the user deleted. */
  profiles: Record<string, Profile | null>;
  [unknown: string]: unknown;
}

export function defaultPrefs(): Prefs {
  return { theme: "light", intro: true, black: false, selected: null, profiles: {} };
}

/** The storage calls this module makes; `window.localStorage` in the page. */
export type PrefsStorage = Pick<Storage, "getItem" | "setItem">;

const isPlainObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/**
 * Reads the record: the defaults with every stored member laid over them. A member of the wrong
 * type is replaced by its default, and text that is missing, not JSON or not an object gives the
 * defaults, so a damaged record never stops the page.
 */
export function loadPrefs(storage: () => PrefsStorage): Prefs {
  const defaults = defaultPrefs();
  let parsed: unknown;
  try {
    parsed = JSON.parse(storage().getItem(PREFS_STORAGE_KEY) ?? "{}");
  } catch {
    return defaults;
  }
  if (!isPlainObject(parsed)) return defaults;
  const prefs: Prefs = { ...defaults, ...parsed } as Prefs;
  prefs.theme = parsed.theme === "dark" ? "dark" : "light";
  if (typeof prefs.intro !== "boolean") prefs.intro = defaults.intro;
  if (typeof prefs.black !== "boolean") prefs.black = defaults.black;
  if (typeof prefs.selected !== "number" && typeof prefs.selected !== "string") prefs.selected = null;
  if (!isPlainObject(prefs.profiles)) prefs.profiles = defaults.profiles;
  return prefs;
}

/** The record with the members of `patch` laid over `current`; `current` is left as it was. */
export function patchPrefs(current: Prefs, patch: Partial<Prefs>): Prefs {
  return { ...current, ...patch };
}

/** Writes the whole record; false when the storage refused it. */
export function storePrefs(storage: () => PrefsStorage, prefs: Prefs): boolean {
  try {
    storage().setItem(PREFS_STORAGE_KEY, JSON.stringify(prefs));
    return true;
  } catch {
    return false;
  }
}

export const STORE_FAILED_MESSAGE = "Не удалось сохранить настройки на диске.";
