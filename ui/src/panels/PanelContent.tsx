// The content of the side panel and of the settings dialog: a title row with the tab's name and a
// close button, the page's error text, then the tab's own content.

import type { ComponentChildren } from "preact";
import { Icon } from "../components/Icon";
import { useDeviceState } from "../device/useDeviceState";
import { DriverEffectsView } from "../effects/DriverEffectsView";
import { SpeakerTestView } from "../effects/SpeakerTestView";
import { EqualizerView } from "../equalizer/EqualizerView";
import type { Prefs } from "../prefs/prefs";
import { ProfilesTab } from "../profiles/ProfilesTab";
import type { ProfileOperations } from "../profiles/useProfileOperations";
import { AppTab } from "../settings/AppTab";
import { DeviceTab } from "../settings/DeviceTab";
import { useStore } from "../store/useStore";
import { SoundTab } from "./SoundTab";
import type { TabName } from "./tabs";

export interface PanelContentProps extends ProfileOperations {
  prefs: Prefs;
  update: (patch: Partial<Prefs>) => boolean;
  /** Closes the settings dialog and plays the intro again. */
  replay: () => void;
  tab: TabName;
  close: () => void;
}

export function PanelContent(props: PanelContentProps) {
  const { tab, close } = props;
  const { error } = useDeviceState();
  return (
    <>
      <div class="panel-title">
        <h1>{tab}</h1>
        <button title="Закрыть панель" aria-label="Закрыть панель" data-testid="panel-close" onClick={close}>
          <Icon name="close" />
        </button>
      </div>
      {error && (
        <p role="alert" data-testid="panel-error">
          {error}
        </p>
      )}
      <TabContent {...props} />
    </>
  );
}

function TabContent(props: PanelContentProps): ComponentChildren {
  const { tab } = props;
  const { devices } = useStore();
  const onSurround = (enabled: boolean | null) => devices.setSurround(enabled);
  switch (tab) {
    case "Звук":
      return <SoundTab />;
    case "Эквалайзер":
      return <EqualizerView />;
    case "Эффекты":
      return <DriverEffectsView onSurround={onSurround} />;
    case "Объёмный звук":
      return (
        <div class="surround-content">
          <DriverEffectsView onSurround={onSurround} surroundOnly />
          <SpeakerTestView />
        </div>
      );
    case "Профили":
      return <ProfilesTab {...props} />;
    case "Приложение":
      return <AppTab prefs={props.prefs} update={props.update} replay={props.replay} />;
    case "Устройство":
      return <DeviceTab />;
  }
}
