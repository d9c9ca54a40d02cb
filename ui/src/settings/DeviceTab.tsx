// The settings tab "Устройство": the last device report and the button that polls again.

import { Icon } from "../components/Icon";
import type { DeviceStateSource } from "../device/deviceStateSource";
import { useDeviceState } from "../device/useDeviceState";
import { DiagnosticsView } from "../diagnostics/DiagnosticsView";

export function DeviceTab({ devices }: { devices: DeviceStateSource }) {
  const { report, busy } = useDeviceState(devices);
  return (
    <div class="report">
      {report && <DiagnosticsView report={report} />}
      <button class="secondary space-above" data-testid="refresh" disabled={busy} onClick={() => devices.refresh()}>
        <Icon name="replay" size={16} />
        {busy ? "Проверка…" : "Обновить"}
      </button>
    </div>
  );
}
