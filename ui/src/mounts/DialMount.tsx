// Mount point of the volume dial in the middle of the stage. The root creates it afresh whenever
// the intro is replayed (its key is the replay counter).

import { VolumeDial, type VolumeDialProps } from "../dial/VolumeDial";

export type DialMountProps = VolumeDialProps;

export function DialMount(props: DialMountProps) {
  return <VolumeDial {...props} />;
}
