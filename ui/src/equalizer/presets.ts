// Named equalizer presets, kept on this computer in the web view's local storage under
// "sonvexa-eq-v1" as the JSON text of an array of {name, bands}, in list order. A preset holds
// bands only, never the switch.

import { BAND_COUNT, BAND_MAX_DB } from "./equalizer";

export interface Preset {
  name: string;
  bands: number[];
}

export const PRESETS_KEY = "sonvexa-eq-v1";
export const PRESET_NAME_MAX_LENGTH = 32;

export const PRESET_SAVED_MESSAGE = "Пресет сохранён на этом ПК";
export const PRESET_DELETED_MESSAGE = "Пресет удалён";
export const PRESETS_NOT_STORED_MESSAGE = "Не удалось сохранить пресеты на этом ПК.";

/** The part of local storage the presets use; a test passes its own. */
export type PresetStorage = Pick<Storage, "getItem" | "setItem">;

function isPreset(entry: unknown): entry is Preset {
  if (typeof entry !== "object" || entry === null) return false;
  const { name, bands } = entry as Record<string, unknown>;
  return (
    typeof name === "string" &&
    Array.isArray(bands) &&
    bands.length === BAND_COUNT &&
    bands.every((band) => Number.isInteger(band) && Math.abs(band) <= BAND_MAX_DB)
  );
}

/**
 * The stored presets that are valid, in their order; others are dropped without a word. An absent
 * key, a text that does not parse and one that is not an array all give an empty list.
 */
export function loadPresets(storage: PresetStorage | undefined): Preset[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(storage?.getItem(PRESETS_KEY) ?? "[]");
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.filter(isPreset).map(({ name, bands }) => ({ name, bands: [...bands] }));
}

/** Writes the list; false when the storage refused it (quota, storage switched off). */
export function storePresets(storage: PresetStorage | undefined, presets: readonly Preset[]): boolean {
  if (!storage) return false;
  try {
    storage.setItem(PRESETS_KEY, JSON.stringify(presets.map(({ name, bands }) => ({ name, bands }))));
    return true;
  } catch {
    return false;
  }
}

/** The name a preset is saved under: the field's text without blanks at either end. */
export const presetName = (field: string): string => field.trim();

/** The list with `name` saved last, replacing a preset of exactly that name. */
export function withPreset(presets: readonly Preset[], name: string, bands: readonly number[]): Preset[] {
  return [...withoutPreset(presets, name), { name, bands: [...bands] }];
}

export function withoutPreset(presets: readonly Preset[], name: string): Preset[] {
  return presets.filter((preset) => preset.name !== name);
}

/** The web view's local storage, or undefined where the page may not reach it. */
export function pageStorage(): PresetStorage | undefined {
  try {
    return typeof localStorage === "undefined" ? undefined : localStorage;
  } catch {
    return undefined;
  }
}
