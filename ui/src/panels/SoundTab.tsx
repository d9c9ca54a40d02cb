// The side panel's tab "Звук": the speakers and microphone levels, the microphone mute and the
// speakers' channel balance. Every control sends its change through the device state's queue.

import { useDeviceState } from "../device/useDeviceState";
import { useStore } from "../store/useStore";
import { LevelRow } from "./LevelRow";

export function channelName(index: number, count: number): string {
  if (count === 2) return index === 0 ? "Левый" : "Правый";
  return `Канал ${index + 1}`;
}

export function SoundTab() {
  const { devices } = useStore();
  const { audio } = useDeviceState();
  const speakers = audio?.speakers ?? null;
  const microphone = audio?.microphone ?? null;
  const speakersWritable = speakers?.writable === true;
  const micMuted = microphone?.muted === true;
  const channels = speakers?.channels ?? [];

  return (
    <>
      <LevelRow
        name="Динамики"
        testId="speakers-level"
        value={speakers?.volume}
        disabled={!speakersWritable}
        set={(volume) => void devices.change("speakers", { volume })}
      />
      <LevelRow
        name="Микрофон"
        testId="microphone-level"
        value={microphone?.volume}
        disabled={microphone?.writable !== true}
        set={(volume) => void devices.change("microphone", { volume })}
      />
      <label class="row">
        <span>Отключить микрофон</span>
        <input
          type="checkbox"
          data-testid="microphone-muted"
          checked={micMuted}
          disabled={microphone?.writable !== true || microphone.muted === null}
          onChange={(event) =>
            void devices.change("microphone", { muted: (event.currentTarget as HTMLInputElement).checked })
          }
        />
      </label>
      {channels.length > 1 && (
        <details data-testid="balance">
          <summary>Баланс каналов</summary>
          {channels.map((level, index) => (
            <LevelRow
              key={index}
              name={channelName(index, channels.length)}
              testId={`channel-${index}`}
              value={level}
              disabled={!speakersWritable}
              set={(volume) => void devices.change("speakers", { channel: { index, volume } })}
            />
          ))}
          <button
            class="secondary"
            data-testid="reset-balance"
            disabled={!speakersWritable}
            onClick={() => void devices.change("speakers", "resetBalance")}
          >
            Сбросить баланс
          </button>
        </details>
      )}
      <p class="hint">
        {speakersWritable
          ? "Изменения сразу применяются в Windows. Регулировка уровня не снимает отключение звука."
          : "Для управления подключите USB-станцию Varnel и проверьте вкладку «Устройство»."}
      </p>
    </>
  );
}
