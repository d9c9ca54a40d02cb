// The profile operations that the root offers to the picker and the profiles tab (see
// profileOperations.ts), with `profileBusy` as rendered state.

import { useMemo, useState } from "preact/hooks";
import { applyEqualizer, currentEqualizer } from "../equalizer/equalizerStore";
import type { ProfileId } from "../prefs/prefs";
import type { PrefsHold } from "../prefs/usePrefs";
import { useStore } from "../store/useStore";
import { createProfileOperations } from "./profileOperations";

export interface ProfileOperations {
  /** Stores the current volumes and equalizer under `id`; resolves with false when nothing was stored. */
  saveProfile: (id: ProfileId, name?: string) => Promise<boolean>;
  apply: (id: ProfileId) => void;
  renameProfile: (id: ProfileId, name: string) => boolean;
  removeProfile: (id: ProfileId) => void;
  /** A profile operation runs. */
  profileBusy: boolean;
}

export interface ProfileOperationsOptions {
  prefs: PrefsHold;
  /** Closes the picker's pop-up (animated). */
  closePopup: () => void;
}

export function useProfileOperations({ prefs, closePopup }: ProfileOperationsOptions): ProfileOperations {
  const { devices, equalizer } = useStore();
  const [profileBusy, setProfileBusy] = useState(false);
  const { current, update } = prefs;
  // Every input is stable for the page's life, so the one-at-a-time flag inside lives as long.
  const operations = useMemo(
    () =>
      createProfileOperations({
        devices,
        prefs: { current, update },
        closePopup,
        setBusy: setProfileBusy,
        currentEqualizer: () => currentEqualizer(equalizer),
        applyEqualizer: (wanted) => applyEqualizer(wanted, equalizer),
      }),
    [devices, equalizer, current, update, closePopup],
  );
  return {
    saveProfile: operations.saveProfile,
    apply: operations.apply,
    renameProfile: operations.renameProfile,
    removeProfile: operations.removeProfile,
    profileBusy,
  };
}
