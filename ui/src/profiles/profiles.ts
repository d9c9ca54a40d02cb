// Sound profiles as the stored preferences hold them, and the list the picker and the manager show.
//
// `Prefs.profiles` maps a profile id (as member name) to a `Profile`. The built-in profiles 0, 1
// and 2 are stored under "0", "1" and "2"; each is never saved (no member), saved, or deleted
// (null). A custom profile, id "custom-" + a UUID, exists while its member does. The list shows the
// built-ins first, then the custom profiles in the order of their members, which is the order of
// their creation since updates and renames keep a member's place.

import type { Equalizer } from "../device/records";
import type { AudioState } from "../device/records";
import { BAND_COUNT, BAND_MAX_DB, sameEqualizer } from "../equalizer/equalizer";
import type { EqualizerState } from "../equalizer/equalizerStore";
import type { Prefs, Profile, ProfileId } from "../prefs/prefs";

export const BUILT_IN_PROFILES: readonly { id: number; name: string }[] = [
  { id: 0, name: "Игры" },
  { id: 1, name: "Музыка" },
  { id: 2, name: "Discord" },
];

export const CUSTOM_PROFILE_PREFIX = "custom-";
export const PROFILE_NAME_MAX_LENGTH = 32;

export const NO_PROFILE_TEXT = "Профили";
export const NAME_TAKEN_MESSAGE = "Профиль с таким названием уже есть.";

export interface ProfileListEntry {
  id: ProfileId;
  name: string;
  /** The stored profile; undefined for a built-in that was never saved. */
  saved?: Profile;
}

const isPlainObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

const isPercent = (value: unknown): value is number =>
  Number.isInteger(value) && (value as number) >= 0 && (value as number) <= 100;

function isEqualizer(value: unknown): value is Equalizer {
  if (!isPlainObject(value)) return false;
  const { enabled, bands } = value;
  return (
    typeof enabled === "boolean" &&
    Array.isArray(bands) &&
    bands.length === BAND_COUNT &&
    bands.every((band) => Number.isInteger(band) && Math.abs(band) <= BAND_MAX_DB)
  );
}

/**
 * A stored member that the page can show and apply: volume and mic as whole percentages, a name
 * that is text when present, and an equalizer of the command's shape when present. Anything else
 * (written by hand or by another version) is left out of the list, so it never breaks the page.
 */
export function isStoredProfile(value: unknown): value is Profile {
  if (!isPlainObject(value)) return false;
  const { name, volume, mic, eq } = value;
  return (
    (name === undefined || name === null || typeof name === "string") &&
    isPercent(volume) &&
    isPercent(mic) &&
    (eq === undefined || isEqualizer(eq))
  );
}

/** The member name a profile is stored under: the built-in's number as text, a custom id as is. */
export const memberName = (id: ProfileId): string => String(id);

export const isBuiltInId = (id: ProfileId): id is number => typeof id === "number";

/** A built-in's number or a custom profile's text id; the text "0" is no built-in's id. */
export const isProfileId = (id: unknown): id is ProfileId =>
  typeof id === "number"
    ? BUILT_IN_PROFILES.some((builtIn) => builtIn.id === id)
    : typeof id === "string" && id.startsWith(CUSTOM_PROFILE_PREFIX);

/** The stored member under `id`: a profile, null (a deleted built-in), or undefined. */
export function storedProfile(prefs: Prefs, id: ProfileId): Profile | null | undefined {
  return isProfileId(id) && Object.hasOwn(prefs.profiles, memberName(id)) ? prefs.profiles[memberName(id)] : undefined;
}

/** The entries to show: the built-ins not deleted, then the named custom profiles in stored order. */
export function listProfiles(profiles: Prefs["profiles"]): ProfileListEntry[] {
  const list: ProfileListEntry[] = [];
  for (const builtIn of BUILT_IN_PROFILES) {
    const key = memberName(builtIn.id);
    if (!Object.hasOwn(profiles, key)) {
      list.push({ id: builtIn.id, name: builtIn.name });
      continue;
    }
    const member: unknown = profiles[key];
    if (!isStoredProfile(member)) continue; // null: deleted; anything else: not a profile
    list.push({ id: builtIn.id, name: member.name ?? builtIn.name, saved: member });
  }
  for (const [key, member] of Object.entries(profiles)) {
    if (!key.startsWith(CUSTOM_PROFILE_PREFIX) || !isStoredProfile(member)) continue;
    if (typeof member.name === "string" && member.name !== "") list.push({ id: key, name: member.name, saved: member });
  }
  return list;
}

/** The small line under a profile's name. */
export function profileSummary(saved: Profile | undefined): string {
  if (!saved) return "Не настроен";
  const eq = saved.eq === undefined ? "" : saved.eq.enabled ? " · EQ вкл." : " · EQ выкл.";
  return `Звук ${saved.volume}% · Микрофон ${saved.mic}%${eq}`;
}

/** True when the entry is saved and is the selected one; ids compare by value and type. */
export const isSelectedEntry = (entry: ProfileListEntry, selected: ProfileId | null): boolean =>
  entry.saved !== undefined && entry.id === selected;

/**
 * The selected profile's entry while the station holds what it stores: both volumes and, when it
 * has one, its equalizer as the store shows it outside a write. Undefined otherwise, also with no
 * device state.
 */
export function profileInEffect(
  list: readonly ProfileListEntry[],
  selected: ProfileId | null,
  audio: AudioState | null,
  equalizer: EqualizerState,
): ProfileListEntry | undefined {
  const entry = list.find((candidate) => isSelectedEntry(candidate, selected));
  const saved = entry?.saved;
  if (!entry || !saved || !audio) return undefined;
  if (saved.volume !== audio.speakers?.volume || saved.mic !== audio.microphone?.volume) return undefined;
  if (saved.eq === undefined) return entry;
  const shown = equalizer.value;
  return !equalizer.writing && shown && sameEqualizer(shown, saved.eq) ? entry : undefined;
}

/** The text of the picker button. */
export const pickerText = (inEffect: ProfileListEntry | undefined): string => inEffect?.name ?? NO_PROFILE_TEXT;

const folded = (name: string) => name.trim().toLowerCase();

/** A new profile's name is taken when any listed entry has it, letter case aside. */
export function creationNameTaken(list: readonly ProfileListEntry[], name: string): boolean {
  const wanted = folded(name);
  return list.some((entry) => entry.name.toLowerCase() === wanted);
}

/** A new name for `id` is taken when another listed entry has it, letter case aside. */
export function renameNameTaken(list: readonly ProfileListEntry[], id: ProfileId, name: string): boolean {
  const wanted = folded(name);
  return list.some((entry) => entry.id !== id && entry.name.toLowerCase() === wanted);
}

/** Both station endpoints writable with known volumes: profiles can be saved and applied. */
export function readyForProfiles(audio: AudioState | null): boolean {
  const { speakers, microphone } = audio ?? { speakers: null, microphone: null };
  return (
    speakers?.writable === true &&
    microphone?.writable === true &&
    speakers.volume !== null &&
    microphone.volume !== null
  );
}

/** Both station endpoints writable: a saved profile can be applied from the picker. */
export const canApplyProfiles = (audio: AudioState | null): boolean =>
  audio?.speakers?.writable === true && audio?.microphone?.writable === true;

/** The profiles with `id`'s member set to `profile`; a new member goes last. */
export function withProfile(profiles: Prefs["profiles"], id: ProfileId, profile: Profile): Prefs["profiles"] {
  return { ...profiles, [memberName(id)]: profile };
}

/** The profiles without `id`: a built-in is marked deleted (null), a custom member is removed. */
export function withoutProfile(profiles: Prefs["profiles"], id: ProfileId): Prefs["profiles"] {
  const copy = { ...profiles };
  if (isBuiltInId(id)) copy[memberName(id)] = null;
  else delete copy[memberName(id)];
  return copy;
}
