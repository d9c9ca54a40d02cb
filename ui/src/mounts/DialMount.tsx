// Mount point of the volume dial in the middle of the stage. The root creates it afresh whenever
// the intro is replayed (its key is the replay counter).

import type { DeviceStateSource } from "../device/deviceStateSource";

export interface DialMountProps {
  devices: DeviceStateSource;
  /** The black headset pictures instead of the white ones. */
  black: boolean;
  /** The intro animation may play. */
  intro: boolean;
}

export function DialMount(_props: DialMountProps) {
  return null;
}
