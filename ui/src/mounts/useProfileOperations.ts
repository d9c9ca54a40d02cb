// Mount point of the profile operations that the root offers to the picker and the profiles tab.
// Until profiles exist every operation is refused and nothing runs.

import type { DeviceStateSource } from "../device/deviceStateSource";
import type { ProfileId } from "../prefs/prefs";
import type { PrefsHold } from "../prefs/usePrefs";

export interface ProfileOperations {
  /** Stores the current volumes and equalizer under `id`; resolves with false when nothing was stored. */
  saveProfile: (id: ProfileId, name?: string) => Promise<boolean>;
  apply: (id: ProfileId) => void;
  renameProfile: (id: ProfileId, name: string) => boolean;
  removeProfile: (id: ProfileId) => void;
  /** A profile operation runs. */
  profileBusy: boolean;
}

export interface ProfileOperationsContext {
  devices: DeviceStateSource;
  prefs: PrefsHold;
  /** Closes the picker's pop-up (animated). */
  closePopup: () => void;
}

export function useProfileOperations(_context: ProfileOperationsContext): ProfileOperations {
  return {
    saveProfile: () => Promise.resolve(false),
    apply: () => undefined,
    renameProfile: () => false,
    removeProfile: () => undefined,
    profileBusy: false,
  };
}
