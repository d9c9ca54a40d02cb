import { DropDown } from "../components/DropDown";
import type { Preset } from "./presets";
import { PRESET_NAME_MAX_LENGTH, presetName } from "./presets";

export interface PresetControlsProps {
  presets: readonly Preset[];
  /** The bands on display. */
  bands: readonly number[];
  name: string;
  message: string;
  onName(name: string): void;
  onChoose(preset: Preset | null): void;
  onReset(): void;
  onSave(): void;
  onDelete(): void;
}

const sameBands = (a: readonly number[], b: readonly number[]) =>
  a.length === b.length && a.every((band, i) => band === b[i]);

/** The preset list with the reset button, the name field with save and delete, and the status line. */
export function PresetControls(props: PresetControlsProps) {
  const { presets, bands, name, message } = props;
  const trimmed = presetName(name);
  const named = presets.findIndex((preset) => preset.name === trimmed);
  const shown = named >= 0 && sameBands(presets[named].bands, bands) ? String(named) : "";
  return (
    <>
      <div class="eq-actions">
        <DropDown
          label="Мои пресеты"
          testId="eq-presets"
          options={[
            { value: "", label: "Мои пресеты" },
            ...presets.map((preset, i) => ({ value: String(i), label: preset.name })),
          ]}
          value={shown}
          onChange={(chosen) => props.onChoose(chosen === "" ? null : presets[Number(chosen)])}
        />
        <button type="button" class="secondary" data-testid="eq-reset" onClick={props.onReset}>
          Сбросить
        </button>
      </div>
      <div class="eq-actions">
        <input
          type="text"
          aria-label="Название пресета"
          placeholder="Название пресета"
          maxLength={PRESET_NAME_MAX_LENGTH}
          value={name}
          data-testid="eq-preset-name"
          onInput={(event) => props.onName(event.currentTarget.value)}
        />
        <button type="button" class="secondary" disabled={trimmed === ""} data-testid="eq-save" onClick={props.onSave}>
          {named >= 0 ? "Заменить" : "Сохранить"}
        </button>
        {named >= 0 && (
          <button type="button" class="secondary" data-testid="eq-delete" onClick={props.onDelete}>
            Удалить
          </button>
        )}
      </div>
      <div class="eq-actions">
        <p class="hint" data-testid="eq-status">
          {message || "Изменения применяются сразу"}
        </p>
      </div>
    </>
  );
}
