// Mount point of the side panel's tab "Профили": the readiness hint and the profile manager.

import type { DeviceStateSource } from "../device/deviceStateSource";
import type { Prefs } from "../prefs/prefs";
import { ProfilesTab } from "../profiles/ProfilesTab";
import type { ProfileOperations } from "./useProfileOperations";

export interface ProfilesTabMountProps extends ProfileOperations {
  devices: DeviceStateSource;
  prefs: Prefs;
}

export function ProfilesTabMount(props: ProfilesTabMountProps) {
  return <ProfilesTab {...props} />;
}
