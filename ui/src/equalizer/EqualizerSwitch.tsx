import { useId } from "preact/hooks";

export interface EqualizerSwitchProps {
  enabled: boolean;
  onToggle(): void;
}

/** The row that switches the equalizer on and off. */
export function EqualizerSwitch({ enabled, onToggle }: EqualizerSwitchProps) {
  const labelId = useId();
  return (
    <div class="row">
      <span id={labelId}>Включить эквалайзер</span>
      <button
        type="button"
        role="switch"
        class="eq-switch"
        aria-checked={enabled}
        aria-labelledby={labelId}
        data-testid="eq-switch"
        onClick={onToggle}
      />
    </div>
  );
}
