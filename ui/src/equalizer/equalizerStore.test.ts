import { describe, expect, it } from "vitest";
import type { Equalizer } from "../device/records";
import {
  applyEqualizer,
  commandTransport,
  createEqualizerStore,
  currentEqualizer,
  type Edit,
} from "./equalizerStore";
import { DRIVER_OUTSIDE_SHELL_MESSAGE } from "../device/driverCommand";

const flat = (enabled = false): Equalizer => ({ enabled, bands: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0] });
const withBand = (index: number, value: number, enabled = false): Equalizer => {
  const eq = flat(enabled);
  eq.bands[index] = value;
  return eq;
};

interface Call {
  edit: Edit | null;
  resolve(value: Equalizer): void;
  reject(reason: unknown): void;
}

/** A driver whose every answer waits until the test gives it. */
function slowDriver() {
  const calls: Call[] = [];
  const transport = (edit: Edit | null) =>
    new Promise<Equalizer>((resolve, reject) => calls.push({ edit, resolve, reject }));
  const store = createEqualizerStore(transport);
  return { calls, store };
}

const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** A store that has read `initial` and has no call outstanding. */
async function readStore(initial: Equalizer = flat()) {
  const ctx = slowDriver();
  const read = ctx.store.refresh();
  ctx.calls[0].resolve(initial);
  await read;
  ctx.calls.length = 0;
  return ctx;
}

describe("equalizerStore reading", () => {
  it("starts loading without a value and reads only when asked", async () => {
    const { calls, store } = slowDriver();
    expect(store.snapshot()).toEqual({ loading: true, writing: false, error: "", value: null });
    expect(calls).toHaveLength(0);
    const read = store.refresh();
    expect(calls.map((c) => c.edit)).toEqual([null]);
    calls[0].resolve(withBand(3, 5));
    await read;
    expect(store.snapshot()).toEqual({ loading: false, writing: false, error: "", value: withBand(3, 5) });
  });

  it("keeps the given text through a good read and shows a failed read's text without a value", async () => {
    const { calls, store } = await readStore();
    const read = store.refresh("Настройки изменились в другой программе.");
    expect(store.snapshot()).toMatchObject({ loading: true, error: "Настройки изменились в другой программе." });
    calls[0].resolve(flat(true));
    await read;
    expect(store.snapshot()).toMatchObject({ loading: false, error: "Настройки изменились в другой программе." });

    const failed = store.refresh();
    expect(store.snapshot().error).toBe("");
    calls[1].reject("Эквалайзер недоступен. Проверьте драйвер Q-Varda для Varnel. (0x80070057)");
    await failed;
    expect(store.snapshot()).toEqual({
      loading: false,
      writing: false,
      error: "Эквалайзер недоступен. Проверьте драйвер Q-Varda для Varnel. (0x80070057)",
      value: null,
    });
    // Without a confirmed equalizer nothing can be written.
    await store.update({ enabled: true });
    expect(calls).toHaveLength(2);
  });

  it("refuses a second read and ignores updates while reading", async () => {
    const { calls, store } = await readStore();
    const read = store.refresh();
    await store.refresh();
    await store.update({ enabled: true });
    expect(calls).toHaveLength(1);
    expect(store.snapshot().value).toEqual(flat());
    calls[0].resolve(flat());
    await read;
  });
});

describe("equalizerStore write loop", () => {
  it("sends one edit, then one with the newest wish while a drag outruns a slow driver", async () => {
    const { calls, store } = await readStore();
    const listened: (Equalizer | null)[] = [];
    store.subscribe(() => listened.push(store.snapshot().value));

    const loop = store.update({ bands: withBand(0, 1).bands });
    for (const value of [2, 3, 4, 5]) void store.update({ bands: withBand(0, value).bands });
    expect(store.snapshot()).toMatchObject({ writing: true, value: withBand(0, 5) });
    expect(calls.map((c) => c.edit)).toEqual([{ before: flat(), after: withBand(0, 1) }]);

    calls[0].resolve(withBand(0, 1));
    await flush();
    expect(calls.map((c) => c.edit)).toEqual([
      { before: flat(), after: withBand(0, 1) },
      { before: withBand(0, 1), after: withBand(0, 5) },
    ]);
    calls[1].resolve(withBand(0, 5));
    await loop;
    expect(calls).toHaveLength(2);
    expect(store.snapshot()).toEqual({ loading: false, writing: false, error: "", value: withBand(0, 5) });
    expect(listened.at(-1)).toEqual(withBand(0, 5));
  });

  it("sends nothing for a wish equal to what the driver confirmed", async () => {
    const { calls, store } = await readStore(withBand(2, -4, true));
    await store.update({ enabled: true, bands: withBand(2, -4).bands });
    expect(calls).toHaveLength(0);
    expect(store.snapshot()).toMatchObject({ writing: false, value: withBand(2, -4, true) });
  });

  it("shows the driver's answer when it differs from what was sent", async () => {
    const { calls, store } = await readStore();
    const loop = store.update({ enabled: true });
    calls[0].resolve(withBand(9, 2, false));
    await loop;
    expect(calls).toHaveLength(1);
    expect(store.snapshot().value).toEqual(withBand(9, 2, false));
  });

  it("after a failed write re-reads and shows the driver's equalizer with the failure", async () => {
    const conflict = "Настройки изменились в другой программе. Обновите значения. (0x80070057)";
    const { calls, store } = await readStore();
    const loop = store.update({ bands: withBand(4, 6).bands });
    calls[0].reject(conflict);
    await flush();
    expect(calls[1].edit).toBeNull();
    expect(store.snapshot()).toMatchObject({ loading: true, writing: false, error: conflict });
    calls[1].resolve(withBand(7, -3, true));
    await loop;
    expect(store.snapshot()).toEqual({ loading: false, writing: false, error: conflict, value: withBand(7, -3, true) });
    // The next change clears the failure's text.
    void store.update({ enabled: false });
    expect(store.snapshot().error).toBe("");
  });

  it("never changes a state object or a caller's bands in place", async () => {
    const { calls, store } = await readStore();
    const first = store.snapshot();
    const bands = withBand(1, 1).bands;
    const loop = store.update({ bands });
    bands[1] = 9;
    expect(store.snapshot().value!.bands[1]).toBe(1);
    expect(first.value).toEqual(flat());
    calls[0].resolve(withBand(1, 1));
    await loop;
  });
});

describe("currentEqualizer and applyEqualizer", () => {
  it("reads first on a store that has not read, and gives the driver's equalizer", async () => {
    const { calls, store } = slowDriver();
    const current = currentEqualizer(store);
    expect(calls.map((c) => c.edit)).toEqual([null]);
    calls[0].resolve(withBand(5, 8));
    await expect(current).resolves.toEqual(withBand(5, 8));
  });

  it("refuses while the store writes or re-reads a shown value", async () => {
    const { calls, store } = await readStore();
    void store.update({ enabled: true });
    await expect(currentEqualizer(store)).rejects.toThrow("Дождитесь завершения обновления эквалайзера.");
    calls[0].resolve(flat(true));
    await flush();
    void store.refresh();
    await expect(applyEqualizer(flat(), store)).rejects.toThrow("Дождитесь завершения обновления эквалайзера.");
    expect(calls).toHaveLength(2);
  });

  it("passes a failed read's text on, or says the equalizer is unavailable", async () => {
    const failing = createEqualizerStore(() => Promise.reject("Подключите станцию Varnel (0x80070057)"));
    await expect(currentEqualizer(failing)).rejects.toThrow("Подключите станцию Varnel (0x80070057)");
    const silent = createEqualizerStore(() => Promise.reject(""));
    await expect(currentEqualizer(silent)).rejects.toThrow("Эквалайзер недоступен.");
  });

  it("applies a whole equalizer and succeeds only when the driver confirms exactly it", async () => {
    let stored = flat();
    const honest = createEqualizerStore(async (edit) => (edit ? (stored = edit.after) : stored));
    await applyEqualizer(withBand(0, 7, true), honest);
    expect(stored).toEqual(withBand(0, 7, true));

    const stubborn = createEqualizerStore(async () => flat());
    await expect(applyEqualizer(withBand(0, 7, true), stubborn)).rejects.toThrow(
      "Драйвер не подтвердил настройки эквалайзера.",
    );

    let writes = 0;
    const refusing = createEqualizerStore(async (edit) => {
      if (!edit) return flat();
      writes++;
      throw "Драйвер не подтвердил все изменения. Обновите значения. (0x80070057)";
    });
    await expect(applyEqualizer(flat(true), refusing)).rejects.toThrow(
      "Драйвер не подтвердил все изменения. Обновите значения. (0x80070057)",
    );
    expect(writes).toBe(1);
  });
});

describe("the equalizer command transport", () => {
  it("sends {edit} through the bridge, and outside the shell fails without sending", async () => {
    const sent: unknown[] = [];
    const bridge = {
      invoke: async (command: string, args: Record<string, unknown>) => (sent.push([command, args]), flat(true)),
      isDesktopShell: () => true,
    };
    const edit = { before: flat(), after: flat(true) };
    await expect(commandTransport(bridge)(edit)).resolves.toEqual(flat(true));
    await commandTransport(bridge)(null);
    expect(sent).toEqual([
      ["equalizer", { edit }],
      ["equalizer", { edit: null }],
    ]);
    const outside = commandTransport({ ...bridge, isDesktopShell: () => false });
    await expect(outside(null)).rejects.toBe(DRIVER_OUTSIDE_SHELL_MESSAGE);
    expect(sent).toHaveLength(2);
  });
});
