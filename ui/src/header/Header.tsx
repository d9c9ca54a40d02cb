// The header: brand, the station status pill (which opens the diagnostics) and the window buttons.
// A primary-button press on the header outside every button starts the window drag.

import { BrandMark } from "../components/BrandMark";
import { Icon } from "../components/Icon";
import { useDeviceState } from "../device/useDeviceState";
import type { WindowOperation } from "../shell";
import { microphoneText, stationText, surroundLabel } from "../text/statusTexts";

export interface HeaderProps {
  openDiagnostics: () => void;
  windowControl: (operation: WindowOperation) => void;
}

export function Header({ openDiagnostics, windowControl }: HeaderProps) {
  const { report, audio } = useDeviceState();
  const micMuted = audio?.microphone?.muted === true;
  const surround = audio?.speakers?.surround === true;

  const onMouseDown = (event: MouseEvent) => {
    if (event.button !== 0) return;
    if ((event.target as Element).closest("button")) return;
    windowControl("start_dragging");
  };

  return (
    <header onMouseDown={onMouseDown}>
      <div class="brand">
        <BrandMark />
        <span>Sonvexa</span>
      </div>
      <button class="status" title="Открыть диагностику" data-testid="status" onClick={openDiagnostics}>
        <Icon name="dock" size={17} />
        <span data-testid="station-text">{stationText(report)}</span>
        <span class="divider" />
        <Icon name={micMuted ? "muted" : "mic"} size={16} />
        <span data-testid="microphone-text">{microphoneText(audio)}</span>
        <span class="divider" />
        <span
          class="surround-status"
          data-testid="surround-badge"
          data-enabled={surround ? "true" : undefined}
          aria-label={surroundLabel(audio)}
        >
          7.1
        </span>
      </button>
      <div class="top">
        <button title="Свернуть" data-testid="minimize" onClick={() => windowControl("minimize")}>
          <Icon name="minus" size={19} />
        </button>
        <button title="Скрыть в трей" data-testid="hide" onClick={() => windowControl("close")}>
          <Icon name="close" size={19} />
        </button>
      </div>
    </header>
  );
}
