// The equalizer tab: the switch, the band sliders over the response curve, and the presets kept on
// this computer. Everything it changes goes through the store's equalizer.

import { useEffect, useMemo, useState } from "preact/hooks";
import type { Equalizer } from "../device/records";
import { useSnapshot } from "../store/useSnapshot";
import { useStore } from "../store/useStore";
import { BandGrid } from "./BandGrid";
import { EqualizerSwitch } from "./EqualizerSwitch";
import { PresetControls } from "./PresetControls";
import { flatBands } from "./equalizer";
import {
  PRESET_DELETED_MESSAGE,
  PRESET_SAVED_MESSAGE,
  PRESETS_NOT_STORED_MESSAGE,
  loadPresets,
  pageStorage,
  presetName,
  storePresets,
  withPreset,
  withoutPreset,
  type Preset,
} from "./presets";
import "./EqualizerView.css";

export function EqualizerView() {
  const store = useStore().equalizer;
  const { loading, error, value } = useSnapshot(store);
  const storage = useMemo(pageStorage, []);
  const [presets, setPresets] = useState<Preset[]>(() => loadPresets(storage));
  const [name, setName] = useState("");
  const [message, setMessage] = useState("");

  useEffect(() => {
    void store.refresh();
  }, [store]);

  const send = (part: Partial<Equalizer>) => {
    setMessage("");
    void store.update(part);
  };

  // Changes build on the store's newest value, not on the one of the last render.
  const shown = () => store.snapshot().value;
  const toggle = () => {
    const current = shown();
    if (current) send({ enabled: !current.enabled });
  };
  const setBand = (index: number, band: number) => {
    const current = shown();
    if (current) send({ bands: current.bands.map((old, i) => (i === index ? band : old)) });
  };

  const writePresets = (next: Preset[], done: string): boolean => {
    if (!storePresets(storage, next)) {
      setMessage(PRESETS_NOT_STORED_MESSAGE);
      return false;
    }
    setPresets(next);
    setMessage(done);
    return true;
  };

  const save = () => {
    const trimmed = presetName(name);
    if (value && trimmed) writePresets(withPreset(presets, trimmed, value.bands), PRESET_SAVED_MESSAGE);
  };

  const remove = () => {
    const trimmed = presetName(name);
    if (value && trimmed && writePresets(withoutPreset(presets, trimmed), PRESET_DELETED_MESSAGE)) setName("");
  };

  return (
    <section class="equalizer" aria-label="Эквалайзер">
      {error && <p role="alert">{error}</p>}
      {value ? (
        <fieldset class="eq-controls" disabled={loading}>
          <EqualizerSwitch enabled={value.enabled} onToggle={toggle} />
          <BandGrid bands={value.bands} disabled={loading} onBand={setBand} />
          <PresetControls
            presets={presets}
            bands={value.bands}
            name={name}
            message={message}
            onName={setName}
            onChoose={(preset) => {
              setName(preset ? preset.name : "");
              if (preset) send({ bands: preset.bands });
            }}
            onReset={() => send({ bands: flatBands() })}
            onSave={save}
            onDelete={remove}
          />
        </fieldset>
      ) : loading ? (
        <p class="hint">Читаем настройки Q-Varda…</p>
      ) : (
        <button type="button" class="secondary space-above" data-testid="eq-retry" onClick={() => store.refresh()}>
          Повторить
        </button>
      )}
    </section>
  );
}
