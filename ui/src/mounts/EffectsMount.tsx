// Mount point of the driver effects view: the tab "Эффекты", and with `surroundOnly` the surround
// switch and its settings in the tab "Объёмный звук".

import { DriverEffectsView } from "../effects/DriverEffectsView";

export interface EffectsMountProps {
  /** Hands the surround switch's state to the device state, so that the header's 7.1 badge follows. */
  onSurround: (enabled: boolean | null) => void;
  surroundOnly?: boolean;
}

export function EffectsMount({ onSurround, surroundOnly = false }: EffectsMountProps) {
  return <DriverEffectsView onSurround={onSurround} surroundOnly={surroundOnly} />;
}
