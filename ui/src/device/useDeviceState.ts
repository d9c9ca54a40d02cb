import type { DeviceSnapshot, DeviceStateSource } from "./deviceStateSource";
import { useSnapshot } from "../store/useSnapshot";

/** Renders the component again whenever the source's snapshot changes. */
export function useDeviceState(devices: DeviceStateSource): DeviceSnapshot {
  return useSnapshot(devices);
}
