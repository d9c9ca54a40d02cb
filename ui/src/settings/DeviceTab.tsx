// The settings tab "Устройство": the last device report and the button that polls again.

import { Icon } from "../components/Icon";
import { useDeviceState } from "../device/useDeviceState";
import { DiagnosticsView } from "../diagnostics/DiagnosticsView";
import { useStore } from "../store/useStore";

export function DeviceTab() {
  const { devices } = useStore();
  const { report, busy } = useDeviceState();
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
