// The test of the eight speaker channels: one channel alone, or all of them in the layout's order.
// Leaving the view stops a running test after the tone that plays.

import { useEffect, useMemo } from "preact/hooks";
import { Icon } from "../components/Icon";
import { useSnapshot } from "../store/useSnapshot";
import { SpeakerButton } from "./SpeakerButton";
import { speakerChannels } from "./effectTables";
import { createSpeakerTest } from "./speakerTest";
import "./SpeakerTestView.css";

const ALL_CHANNELS = speakerChannels.map((channel) => channel.index);

export function SpeakerTestView() {
  const test = useMemo(() => createSpeakerTest(), []);
  const { playing, error } = useSnapshot(test);
  useEffect(() => () => test.stop(), [test]);

  const busy = playing !== null;
  const playingLabel = speakerChannels.find((channel) => channel.index === playing)?.label;
  return (
    <section class="speaker-test" aria-label="Тест каналов 7.1">
      <h2>Тест каналов 7.1</h2>
      <div class="speaker-layout">
        {speakerChannels.map((channel) => (
          <SpeakerButton
            key={channel.index}
            channel={channel}
            playing={channel.index === playing}
            disabled={busy}
            onPlay={() => void test.play([channel.index])}
          />
        ))}
        <button
          type="button"
          class="speaker-all"
          title="Проверить все каналы"
          aria-label="Проверить все каналы"
          disabled={busy}
          data-testid="speaker-all"
          onClick={() => void test.play(ALL_CHANNELS)}
        >
          <span class="speaker-all-icon">
            <Icon name="headset" size={29} />
          </span>
          <span>Проверить все</span>
        </button>
      </div>
      <div class="eq-actions">
        <p class="hint" role="status" aria-live="polite" data-testid="speaker-status">
          {playingLabel ?? "Выбери канал или запусти полный тест"}
        </p>
        {busy && (
          <button type="button" class="secondary" data-testid="speaker-stop" onClick={test.stop}>
            Стоп
          </button>
        )}
      </div>
      {error && <p role="alert">{error}</p>}
    </section>
  );
}
