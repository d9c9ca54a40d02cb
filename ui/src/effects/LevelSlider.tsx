import { useEffect, useRef, useState } from "preact/hooks";
import { LEVEL_MAX, LEVEL_MIN } from "./effectTables";

export interface LevelSliderProps {
  label: string;
  value: number;
  disabled: boolean;
  /** Receives the slider's value when the user commits it (release, or each keyboard step). */
  save(value: number): void;
}

/** A level from 0 to 10: moving shows the value, releasing saves it. */
export function LevelSlider({ label, value, disabled, save }: LevelSliderProps) {
  const [shown, setShown] = useState(value);
  useEffect(() => setShown(value), [value]);
  // While the released value is being saved the slider is disabled and keeps showing it. When it is
  // enabled again with the driver's value unchanged, that value shows again, so that a change the
  // driver did not take does not stay on display.
  const wasDisabled = useRef(disabled);
  useEffect(() => {
    if (wasDisabled.current && !disabled) setShown(value);
    wasDisabled.current = disabled;
  }, [disabled]);
  return (
    <label class="row">
      <span>{label}</span>
      <input
        type="range"
        min={LEVEL_MIN}
        max={LEVEL_MAX}
        step={1}
        value={shown}
        disabled={disabled}
        onInput={(event) => setShown(Number(event.currentTarget.value))}
        onChange={(event) => save(Number(event.currentTarget.value))}
      />
      <output>{shown}/10</output>
    </label>
  );
}
