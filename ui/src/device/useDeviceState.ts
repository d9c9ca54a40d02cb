import type { DeviceSnapshot } from "./deviceStateSource";
import { useSnapshot } from "../store/useSnapshot";
import { useStore } from "../store/useStore";

/** The store's device snapshot; renders the component again whenever it changes. */
export function useDeviceState(): DeviceSnapshot {
  return useSnapshot(useStore().devices);
}
