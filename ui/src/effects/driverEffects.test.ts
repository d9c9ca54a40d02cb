import { describe, expect, it } from "vitest";
import type { EffectState } from "../device/records";
import { DRIVER_OUTSIDE_SHELL_MESSAGE } from "../device/driverCommand";
import { createDriverEffects, type EffectsRequest } from "./driverEffects";

const state = (effect: EffectState["effect"], enabled: boolean | null): EffectState => ({
  effect,
  enabled,
  unavailable: enabled === null ? "Эффект недоступен." : null,
  settings: [],
});
const answer = (surround: boolean | null) => [
  state("tolvane", true),
  state("bass", false),
  state("surround", surround),
  state("noiseReduction", null),
];

interface Call {
  args: Record<string, unknown>;
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

function setup(inShell = true) {
  const calls: Call[] = [];
  const surround: (boolean | null)[] = [];
  const model = createDriverEffects({
    bridge: {
      invoke: (command, args) => {
        expect(command).toBe("driver_effects");
        return new Promise((resolve, reject) => calls.push({ args, resolve, reject }));
      },
      isDesktopShell: () => inShell,
    },
    onSurround: (enabled) => surround.push(enabled),
  });
  return { calls, surround, model };
}

describe("DriverEffectsView's calls", () => {
  it("sends a read, a toggle or a setting, never both, and hands the surround switch on", async () => {
    const { calls, surround, model } = setup();
    const requests: EffectsRequest[] = [
      {},
      { toggle: { effect: "bass", enabled: true } },
      { setting: { parameter: "roomSize", value: 0 } },
    ];
    for (const [i, request] of requests.entries()) {
      const call = model.call(request);
      calls[i].resolve(answer(i === 1 ? null : i === 2));
      await call;
    }
    expect(calls.map((c) => c.args)).toEqual([
      { toggle: null, setting: null },
      { toggle: { effect: "bass", enabled: true }, setting: null },
      { toggle: null, setting: { parameter: "roomSize", value: 0 } },
    ]);
    expect(surround).toEqual([false, null, true]);
    expect(model.snapshot()).toEqual({ effects: answer(true), busy: false, error: "" });
  });

  it("drops a call made while another runs, and is busy meanwhile", async () => {
    const { calls, model } = setup();
    const first = model.call();
    await model.call({ toggle: { effect: "tolvane", enabled: false } });
    expect(calls).toHaveLength(1);
    expect(model.snapshot().busy).toBe(true);
    calls[0].resolve(answer(false));
    await first;
    expect(model.snapshot().busy).toBe(false);
  });

  it("on a failure shows its text, clears the list and leaves the surround badge alone", async () => {
    const { calls, surround, model } = setup();
    const read = model.call();
    calls[0].resolve(answer(true));
    await read;
    const change = model.call({ setting: { parameter: "bassCutoff", value: 250 } });
    expect(model.snapshot().error).toBe("");
    calls[1].reject("Значение вне шкалы оригинального драйвера (0x80070057)");
    await change;
    expect(model.snapshot()).toEqual({
      effects: null,
      busy: false,
      error: "Значение вне шкалы оригинального драйвера (0x80070057)",
    });
    expect(surround).toEqual([true]);
  });

  it("outside the desktop shell fails without sending", async () => {
    const { calls, model } = setup(false);
    await model.call();
    expect(calls).toHaveLength(0);
    expect(model.snapshot().error).toBe(DRIVER_OUTSIDE_SHELL_MESSAGE);
  });
});
