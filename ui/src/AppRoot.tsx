// The page's root: the frame of regions that the views go into. It owns the page's one
// DeviceStateSource and its poll schedule.

import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { BrandMark } from "./components/BrandMark";
import { Icon, type IconName } from "./components/Icon";
import { DeviceStateSource } from "./device/deviceStateSource";
import { startPollSchedule } from "./device/pollSchedule";
import { useDeviceState } from "./device/useDeviceState";
import { isOk } from "./device/records";
import { windowOperation, type WindowOperation } from "./shell";
import { errorText } from "./text/errorText";
import { microphoneText, stationText, surroundLabel } from "./text/statusTexts";

const RAIL_TABS: { name: string; icon: IconName }[] = [
  { name: "Звук", icon: "sound" },
  { name: "Эквалайзер", icon: "eq" },
  { name: "Эффекты", icon: "settings" },
  { name: "Объёмный звук", icon: "radio" },
];

export function AppRoot() {
  const devices = useMemo(() => new DeviceStateSource(), []);
  const { report, audio, error } = useDeviceState(devices);
  const [panel, setPanel] = useState<string | null>(null);
  const dialog = useRef<HTMLDialogElement>(null);

  useEffect(() => startPollSchedule(devices), [devices]);

  const windowControl = (operation: WindowOperation) => {
    if (!devices.isDesktopShell()) return;
    windowOperation(operation).catch((failure) => devices.setError(errorText(failure)));
  };

  const onHeaderMouseDown = (event: MouseEvent) => {
    if (event.button !== 0) return;
    if ((event.target as Element).closest("button")) return;
    windowControl("start_dragging");
  };

  const microphone = audio?.microphone ?? null;
  const micMuted = microphone?.muted === true;
  const surround = audio?.speakers?.surround === true;
  const warning = error || (report && !isOk(report.audio) ? report.audio.Err : "");
  const openDialog = () => dialog.current?.showModal();

  return (
    <main>
      <header onMouseDown={onHeaderMouseDown}>
        <div class="brand">
          <BrandMark />
          <span>Sonvexa</span>
        </div>
        <button class="status" title="Открыть диагностику" data-testid="status" onClick={openDialog}>
          <Icon name="dock" size={17} />
          <span data-testid="station-text">{stationText(report)}</span>
          <span class="divider" />
          <Icon name={micMuted ? "muted" : "mic"} size={16} />
          <span data-testid="microphone-text">{microphoneText(audio)}</span>
          <span class="divider" />
          <span class="surround-status" data-enabled={surround ? "true" : undefined} aria-label={surroundLabel(audio)}>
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
      <div class="stage">
        <nav class="audio-nav" aria-label="Настройки звука">
          {RAIL_TABS.map((tab) => (
            <button
              key={tab.name}
              title={tab.name}
              aria-label={tab.name}
              aria-expanded={panel === tab.name}
              aria-controls={panel === tab.name ? "audio-panel" : undefined}
              data-testid={`rail-${tab.icon}`}
              onClick={() => setPanel(panel === tab.name ? null : tab.name)}
            >
              <Icon name={tab.icon} />
              <span>{tab.name}</span>
            </button>
          ))}
        </nav>
        {panel && (
          <section
            id="audio-panel"
            key={panel}
            class={panel === "Объёмный звук" ? "audio-panel surround-panel" : "audio-panel"}
            aria-label={panel}
          >
            <div class="panel-title">
              <h1>{panel}</h1>
              <button title="Закрыть панель" onClick={() => setPanel(null)}>
                <Icon name="close" />
              </button>
            </div>
            {error && <p role="alert">{error}</p>}
          </section>
        )}
      </div>
      {warning && !panel && (
        <button class="warning" title={warning} data-testid="warning" onClick={openDialog}>
          {warning}
        </button>
      )}
      <div class="controls">
        <div class="picker">
          <button class="profile" data-testid="profile">
            <Icon name="profile" />
            <span>Профили</span>
            <Icon name="down" size={15} />
          </button>
        </div>
        <button
          class="mute"
          data-testid="mic-mute"
          title={micMuted ? "Включить микрофон" : "Выключить микрофон"}
          aria-pressed={micMuted}
          disabled={!microphone?.writable || microphone.muted === null}
          onClick={() => devices.change("microphone", { muted: !micMuted })}
        >
          <Icon name={micMuted ? "muted" : "mic"} />
        </button>
        <button title="Приложение и устройство" aria-haspopup="dialog" data-testid="settings" onClick={openDialog}>
          <Icon name="settings" />
        </button>
      </div>
      <dialog ref={dialog} aria-label="Настройки">
        <div class="panel-title">
          <h1>Настройки</h1>
          <button title="Закрыть" onClick={() => dialog.current?.close()}>
            <Icon name="close" />
          </button>
        </div>
      </dialog>
    </main>
  );
}
