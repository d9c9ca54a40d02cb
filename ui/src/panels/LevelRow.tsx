// One labelled level slider (0 … 100 %). While the user drags or types, the row shows the value it
// sent; releasing the pointer or key, or leaving the slider, shows the device's value again.

import { useState } from "preact/hooks";

export interface LevelRowProps {
  name: string;
  value: number | null | undefined;
  disabled: boolean;
  set: (value: number) => void;
  testId?: string;
}

export function LevelRow({ name, value, disabled, set, testId }: LevelRowProps) {
  const [dragValue, setDragValue] = useState<number | null>(null);
  const shown = dragValue ?? value ?? null;
  const release = () => setDragValue(null);

  return (
    <label class="row level" data-testid={testId}>
      <span>{name}</span>
      <input
        type="range"
        min={0}
        max={100}
        step={1}
        value={shown ?? 0}
        disabled={disabled || value === undefined || value === null}
        onInput={(event) => {
          const next = (event.currentTarget as HTMLInputElement).valueAsNumber;
          setDragValue(next);
          set(next);
        }}
        onPointerUp={release}
        onPointerCancel={release}
        onKeyUp={release}
        onBlur={release}
      />
      <output>{shown === null ? "—" : `${shown}%`}</output>
    </label>
  );
}
