// Mount point of the profile picker in the controls bar: the picker button and, while open, its
// pop-up. The root owns the pop-up's open flag and closes it (Escape, a press outside the picker,
// focus leaving it, a panel or the dialog opening); it renders this inside its `.picker` element.

import type { Ref } from "preact";
import type { DeviceStateSource } from "../device/deviceStateSource";
import type { Prefs } from "../prefs/prefs";
import { ProfilePicker } from "../profiles/ProfilePicker";
import type { ProfileOperations } from "./useProfileOperations";

export interface ProfilePickerMountProps extends ProfileOperations {
  devices: DeviceStateSource;
  prefs: Prefs;
  popupOpen: boolean;
  /** Opens the pop-up when it is closed, else closes it. */
  togglePopup: () => void;
  /** Opens the side panel on "Профили". */
  openManager: () => void;
  /** The picker button: the focus returns here when the tab "Профили" is closed by its button. */
  buttonRef: Ref<HTMLButtonElement>;
  /** The pop-up element, which the root's closing animation runs on. */
  popupRef: Ref<HTMLDivElement>;
}

export function ProfilePickerMount(props: ProfilePickerMountProps) {
  return <ProfilePicker {...props} />;
}
