// The model behind one DriverEffectsView: the effect list from the last `driver_effects` answer,
// one call at a time (a call made while another runs is dropped, not queued), and the failure text.
// A failure clears the list, so that only the alert and the refresh button remain.
//
// Thread-safety: none needed; the page has one thread.

import type { EffectState, Setting } from "../device/records";
import { invokeDriver, shellBridge, type DriverBridge } from "../device/driverCommand";
import { errorText } from "../text/errorText";
import { createStateCell } from "../store/stateCell";

export interface Toggle {
  effect: EffectState["effect"];
  enabled: boolean;
}

/** One change, or nothing for a plain read; never both. */
export type EffectsRequest = { toggle: Toggle } | { setting: Setting } | Record<string, never>;

export interface DriverEffectsState {
  readonly effects: EffectState[] | null;
  readonly busy: boolean;
  readonly error: string;
}

export interface DriverEffectsModel {
  /** Reads the effects, or applies one change; dropped while a call runs. */
  call(request?: EffectsRequest): Promise<void>;
  snapshot(): DriverEffectsState;
  subscribe(listener: () => void): () => void;
}

export interface DriverEffectsOptions {
  bridge?: DriverBridge;
  /** Receives the surround switch (or null without a surround entry) after every good call. */
  onSurround?: (enabled: boolean | null) => void;
}

export function createDriverEffects({ bridge = shellBridge, onSurround }: DriverEffectsOptions = {}): DriverEffectsModel {
  const cell = createStateCell<DriverEffectsState>({ effects: null, busy: false, error: "" });
  let calling = false;
  const publish = cell.publish;

  async function call(request: EffectsRequest = {}): Promise<void> {
    if (calling) return;
    calling = true;
    publish({ busy: true, error: "" });
    try {
      const args = {
        toggle: "toggle" in request ? request.toggle : null,
        setting: "setting" in request ? request.setting : null,
      };
      const answer = await invokeDriver<EffectState[]>(bridge, "driver_effects", args);
      publish({ effects: answer });
      onSurround?.(answer.find((entry) => entry.effect === "surround")?.enabled ?? null);
    } catch (failure) {
      publish({ effects: null, error: errorText(failure) });
    } finally {
      calling = false;
      publish({ busy: false });
    }
  }

  return {
    call,
    snapshot: cell.get,
    subscribe: cell.subscribe,
  };
}
