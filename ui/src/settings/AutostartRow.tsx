// "Запускать вместе с Windows": reads the autostart state when the row is built and sets it on a
// change. At most one call of the row is in flight, and an answer that arrives after the row was
// dropped is ignored.

import { useEffect, useRef, useState } from "preact/hooks";
import type { Invoke } from "../device/deviceStateSource";
import { invoke as shellInvoke } from "../shell";
import { useStore } from "../store/useStore";
import { AUTOSTART_READ_FAILED, AUTOSTART_SET_FAILED, callAutostart } from "./autostart";

export interface AutostartRowProps {
  invoke?: Invoke;
}

export function AutostartRow({ invoke = shellInvoke }: AutostartRowProps) {
  const { devices } = useStore();
  const [enabled, setEnabled] = useState<boolean | undefined>(undefined);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    if (devices.isDesktopShell()) {
      callAutostart(invoke).then(
        (state) => alive.current && setEnabled(state),
        () => alive.current && setError(AUTOSTART_READ_FAILED),
      );
    }
    return () => {
      alive.current = false;
    };
  }, [devices, invoke]);

  // While the change is set the box is disabled and shows the state as last reported; after a
  // failure that state, unchanged, is shown again.
  const change = async (next: boolean) => {
    setBusy(true);
    setError("");
    try {
      const state = await callAutostart(invoke, next);
      if (alive.current) setEnabled(state);
    } catch {
      if (alive.current) setError(AUTOSTART_SET_FAILED);
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  return (
    <>
      <label class="row">
        <span>Запускать вместе с Windows</span>
        <input
          type="checkbox"
          data-testid="autostart"
          checked={enabled === true}
          disabled={enabled === undefined || busy}
          onChange={(event) => void change((event.currentTarget as HTMLInputElement).checked)}
        />
      </label>
      {error && <p role="alert">{error}</p>}
      <p class="hint">
        При автозапуске окно скрыто в трее. Крестик тоже скрывает окно. Чтобы завершить работу, нажмите
        правой кнопкой на значок и выберите «Выйти».
      </p>
    </>
  );
}
