import { useEffect, useState } from "preact/hooks";
import type { DeviceSnapshot, DeviceStateSource } from "./deviceStateSource";

/** Renders the component again whenever the source's snapshot changes. */
export function useDeviceState(devices: DeviceStateSource): DeviceSnapshot {
  const [snapshot, setSnapshot] = useState(() => devices.snapshot());
  useEffect(() => {
    setSnapshot(devices.snapshot());
    return devices.subscribe(() => setSnapshot(devices.snapshot()));
  }, [devices]);
  return snapshot;
}
