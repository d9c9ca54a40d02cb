import { useId } from "preact/hooks";
import type { ParameterChoice } from "./effectTables";

export interface ChoiceGroupProps {
  choice: ParameterChoice;
  value: number;
  disabled: boolean;
  onChoose(value: number): void;
}

/** One parameter set by choosing one of its options; the driver's value shows as the pressed one. */
export function ChoiceGroup({ choice, value, disabled, onChoose }: ChoiceGroupProps) {
  const captionId = useId();
  const known = choice.options.some((option) => option.value === value);
  return (
    <div class="effect-choice" role="group" aria-labelledby={captionId}>
      <span id={captionId}>{choice.label}</span>
      <div class="effect-options">
        {choice.options.map((option) => (
          <button
            key={option.value}
            type="button"
            class="secondary"
            aria-pressed={option.value === value}
            disabled={disabled}
            onClick={() => {
              if (option.value !== value) onChoose(option.value);
            }}
          >
            {option.label}
          </button>
        ))}
      </div>
      {!known && <small class="hint">Текущее значение драйвера — {value}</small>}
    </div>
  );
}
