// The page's one store: the station's device state and its equalizer, created together once per
// page and handed to the views through the store context (useStore).

import { DeviceStateSource } from "../device/deviceStateSource";
import { createEqualizerStore, type EqualizerStore } from "../equalizer/equalizerStore";

export interface Store {
  /** The station's report and audio endpoints, and the one queue of audio changes. */
  readonly devices: DeviceStateSource;
  /** The driver's equalizer and its one writer; it does not read until asked. */
  readonly equalizer: EqualizerStore;
}

/** A store on the shell's bridge. */
export function createStore(): Store {
  return { devices: new DeviceStateSource(), equalizer: createEqualizerStore() };
}
