// The effects tab (every effect but surround) and the surround tab's effect (surround alone), as
// the driver reports them. Each view reads once when it is created and again on the refresh
// button; otherwise its list changes only with the answers to its own changes.

import { useEffect, useMemo, useRef } from "preact/hooks";
import { useSnapshot } from "../store/useSnapshot";
import { EffectBlock } from "./EffectBlock";
import { createDriverEffects } from "./driverEffects";
import { shownEffects } from "./effectTables";
import "./DriverEffectsView.css";

export interface DriverEffectsViewProps {
  /** Receives the surround switch (true, false or null) after every successful call. */
  onSurround?: (enabled: boolean | null) => void;
  surroundOnly?: boolean;
}

export function DriverEffectsView({ onSurround, surroundOnly = false }: DriverEffectsViewProps) {
  const surroundHandler = useRef(onSurround);
  surroundHandler.current = onSurround;
  const model = useMemo(() => createDriverEffects({ onSurround: (enabled) => surroundHandler.current?.(enabled) }), []);
  const { effects, busy, error } = useSnapshot(model);

  useEffect(() => {
    void model.call();
  }, [model]);

  const call = (request: Parameters<typeof model.call>[0]) => void model.call(request);
  return (
    <div class="driver-effects">
      {shownEffects(effects ?? [], surroundOnly).map((state) => (
        <EffectBlock key={state.effect} state={state} busy={busy} call={call} />
      ))}
      {error && <p role="alert">{error}</p>}
      <button
        type="button"
        class="secondary space-above"
        disabled={busy}
        data-testid="effects-refresh"
        onClick={() => void model.call()}
      >
        {busy ? "Читаем драйвер…" : "Обновить эффекты"}
      </button>
    </div>
  );
}
