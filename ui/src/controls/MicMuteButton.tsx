// The controls bar's microphone mute button.

import { Icon } from "../components/Icon";
import { useDeviceState } from "../device/useDeviceState";
import { useStore } from "../store/useStore";

export function MicMuteButton() {
  const { devices } = useStore();
  const { audio } = useDeviceState();
  const microphone = audio?.microphone ?? null;
  const muted = microphone?.muted === true;
  return (
    <button
      class="mute"
      data-testid="mic-mute"
      title={muted ? "Включить микрофон" : "Выключить микрофон"}
      aria-pressed={muted}
      disabled={microphone?.writable !== true || microphone.muted === null}
      onClick={() => void devices.change("microphone", { muted: !muted })}
    >
      <Icon name={muted ? "muted" : "mic"} />
    </button>
  );
}
