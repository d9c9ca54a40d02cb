// The side panel's tab "Профили": a hint while the station cannot take profiles, then the manager.

import { useDeviceState } from "../device/useDeviceState";
import type { Prefs } from "../prefs/prefs";
import { ProfileManager } from "./ProfileManager";
import { readyForProfiles } from "./profiles";
import type { ProfileOperations } from "./useProfileOperations";

export interface ProfilesTabProps extends ProfileOperations {
  prefs: Prefs;
}

export function ProfilesTab({ prefs, profileBusy, ...operations }: ProfilesTabProps) {
  const { audio } = useDeviceState();
  const ready = readyForProfiles(audio);
  return (
    <>
      {!ready && (
        <p class="hint" data-testid="profiles-not-ready">
          Для записи и применения настроек подключите динамики и микрофон Varnel.
        </p>
      )}
      <ProfileManager
        profiles={prefs.profiles}
        selected={prefs.selected}
        disabled={!ready || profileBusy}
        busy={profileBusy}
        save={operations.saveProfile}
        apply={operations.apply}
        remove={operations.removeProfile}
        rename={operations.renameProfile}
      />
    </>
  );
}
