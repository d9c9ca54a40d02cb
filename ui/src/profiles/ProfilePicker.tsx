// The profile picker of the controls bar: a button that names the profile in effect (or reads
// "Профили") and, while open, a pop-up listing the profiles. A saved profile applies on a click; one
// never saved leads to the tab "Профили", as does "Управление профилями". The root owns the pop-up's
// open flag and its closing.

import type { Ref } from "preact";
import { Icon } from "../components/Icon";
import { useDeviceState } from "../device/useDeviceState";
import type { Prefs } from "../prefs/prefs";
import { useSnapshot } from "../store/useSnapshot";
import { useStore } from "../store/useStore";
import {
  canApplyProfiles,
  isSelectedEntry,
  listProfiles,
  pickerText,
  profileInEffect,
  profileSummary,
} from "./profiles";
import type { ProfileOperations } from "./useProfileOperations";

export interface ProfilePickerProps extends ProfileOperations {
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

export function ProfilePicker(props: ProfilePickerProps) {
  const { prefs, apply, profileBusy, popupOpen } = props;
  const { audio } = useDeviceState();
  const equalizer = useSnapshot(useStore().equalizer);
  const list = listProfiles(prefs.profiles);
  const applicable = canApplyProfiles(audio);

  return (
    <>
      <button
        ref={props.buttonRef}
        class="profile"
        data-testid="profile"
        aria-expanded={popupOpen}
        onClick={props.togglePopup}
      >
        <Icon name="profile" />
        <span data-testid="profile-name">{pickerText(profileInEffect(list, prefs.selected, audio, equalizer))}</span>
        <Icon name="down" size={15} />
      </button>
      {popupOpen && (
        <div ref={props.popupRef} class="popup" data-testid="profile-popup">
          {list.map((entry) => (
            <button
              key={String(entry.id)}
              data-testid="picker-entry"
              data-selected={String(isSelectedEntry(entry, prefs.selected))}
              disabled={profileBusy || (entry.saved !== undefined && !applicable)}
              onClick={() => (entry.saved ? apply(entry.id) : props.openManager())}
            >
              <span>
                {entry.name}
                <small>{profileSummary(entry.saved)}</small>
              </span>
            </button>
          ))}
          <button data-testid="manage-profiles" onClick={props.openManager}>
            Управление профилями
          </button>
        </div>
      )}
    </>
  );
}
