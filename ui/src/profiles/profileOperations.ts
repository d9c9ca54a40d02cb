// The operations behind the profile picker and the profile manager: save (or update), apply,
// rename and delete. Save and apply talk to the station and run as profile operations, one at a
// time: a second one while one runs is refused at once, nothing is queued, and rename and delete
// are refused likewise. A failure becomes the page's error text; the caller sees false.
//
// Order of an apply: the equalizer first, confirmed by the driver, and only then the two volumes,
// so that an equalizer the driver refuses leaves the volumes as they were.
//
// Thread-safety: none needed; the page has one thread and the steps interleave only at the awaits.

import type { DeviceStateSource, Invoke } from "../device/deviceStateSource";
import { isOk, type DiagnosticsReport, type Equalizer } from "../device/records";
import type { Prefs, Profile, ProfileId } from "../prefs/prefs";
import { invoke as shellInvoke } from "../shell";
import { errorText } from "../text/errorText";
import { canApplyProfiles, isProfileId, isStoredProfile, storedProfile, withProfile, withoutProfile } from "./profiles";

export const CONNECT_FOR_SAVE_MESSAGE = "Для сохранения профиля подключите динамики и микрофон Varnel.";

export interface ProfileOperationsDeps {
  devices: Pick<DeviceStateSource, "audio" | "change" | "waitForAudio" | "setError">;
  /** The stored preferences: the current copy and the update that writes it. */
  prefs: { current(): Prefs; update(patch: Partial<Prefs>): boolean };
  /** Closes the picker's pop-up. */
  closePopup(): void;
  /** Told when a profile operation starts (true) and ends (false). */
  setBusy(busy: boolean): void;
  /** The bridge for `diagnostics`; the shell's by default. */
  invoke?: Invoke;
  /** A fresh read of the equalizer, and the write that the driver must confirm (the store's). */
  currentEqualizer: () => Promise<Equalizer>;
  applyEqualizer: (equalizer: Equalizer) => Promise<void>;
}

export interface ProfileOperationsCore {
  /** Stores the current volumes and equalizer under `id`; resolves with false when nothing was stored. */
  saveProfile(id: ProfileId, name?: string): Promise<boolean>;
  /** Applies a saved profile; resolves with true when it was applied and selected. */
  apply(id: ProfileId): Promise<boolean>;
  renameProfile(id: ProfileId, name: string): boolean;
  removeProfile(id: ProfileId): void;
  /** A profile operation runs. */
  busy(): boolean;
}

/** A failure whose text is the message to show. */
const failure = (message: string) => new Error(message);

export function createProfileOperations(deps: ProfileOperationsDeps): ProfileOperationsCore {
  const { devices, prefs, closePopup, setBusy, currentEqualizer, applyEqualizer } = deps;
  const invoke = deps.invoke ?? shellInvoke;
  let running = false;

  async function runProfileOperation(task: () => Promise<boolean>): Promise<boolean> {
    if (running) return false;
    running = true;
    setBusy(true);
    devices.setError("");
    try {
      return await task();
    } catch (reason) {
      devices.setError(errorText(reason));
      return false;
    } finally {
      running = false;
      setBusy(false);
    }
  }

  async function save(id: ProfileId, name: string | undefined): Promise<boolean> {
    // Volume changes already sent or waiting are applied before the station is read.
    await devices.waitForAudio();
    // Both run at once; both are waited for, so that no read outlives the operation.
    const [reportRead, equalizerRead] = await Promise.allSettled([
      invoke("diagnostics", {}) as Promise<DiagnosticsReport>,
      currentEqualizer(),
    ]);
    if (reportRead.status === "rejected") throw reportRead.reason;
    const audio = reportRead.value.audio;
    if (!isOk(audio)) throw failure(audio.Err);
    const { speakers, microphone } = audio.Ok;
    if (!speakers?.writable || !microphone?.writable || speakers.volume === null || microphone.volume === null) {
      throw failure(CONNECT_FOR_SAVE_MESSAGE);
    }
    if (equalizerRead.status === "rejected") throw equalizerRead.reason;

    const current = prefs.current();
    const stored = storedProfile(current, id);
    const keptName = name ?? (isStoredProfile(stored) ? stored.name : undefined);
    const profile: Profile = {
      ...(keptName === undefined || keptName === null ? {} : { name: keptName }),
      volume: speakers.volume,
      mic: microphone.volume,
      eq: equalizerRead.value,
    };
    return prefs.update({ profiles: withProfile(current.profiles, id, profile) });
  }

  async function applyProfile(id: ProfileId, profile: Profile): Promise<boolean> {
    if (profile.eq) await applyEqualizer(profile.eq);
    const results = await Promise.all([
      devices.change("speakers", { volume: profile.volume }),
      devices.change("microphone", { volume: profile.mic }),
    ]);
    // A failed change has already put its text into the error line.
    return results.every(Boolean) && prefs.update({ selected: id });
  }

  return {
    saveProfile: (id, name) => (isProfileId(id) ? runProfileOperation(() => save(id, name)) : Promise.resolve(false)),

    apply(id) {
      const profile = storedProfile(prefs.current(), id);
      if (!isStoredProfile(profile) || !canApplyProfiles(devices.audio)) return Promise.resolve(false);
      closePopup();
      return runProfileOperation(() => applyProfile(id, profile));
    },

    renameProfile(id, name) {
      const current = prefs.current();
      const profile = storedProfile(current, id);
      if (running || !isStoredProfile(profile) || name === "") return false;
      return prefs.update({ profiles: withProfile(current.profiles, id, { ...profile, name }) });
    },

    removeProfile(id) {
      if (running || !isProfileId(id)) return;
      const current = prefs.current();
      prefs.update({
        profiles: withoutProfile(current.profiles, id),
        selected: current.selected === id ? null : current.selected,
      });
    },

    busy: () => running,
  };
}
