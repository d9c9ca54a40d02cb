import { describe, expect, it } from "vitest";
import { DeviceStateSource } from "../device/deviceStateSource";
import type { AudioState, EndpointState, Equalizer } from "../device/records";
import {
  EQUALIZER_NOT_CONFIRMED_MESSAGE,
  WAIT_FOR_EQUALIZER_MESSAGE,
  applyEqualizer,
  createEqualizerStore,
  currentEqualizer,
  type Edit,
} from "../equalizer/equalizerStore";
import { STORE_FAILED_MESSAGE, defaultPrefs, patchPrefs, type Prefs } from "../prefs/prefs";
import { CONNECT_FOR_SAVE_MESSAGE, createProfileOperations } from "./profileOperations";

const flat = (enabled = false): Equalizer => ({ enabled, bands: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0] });
const boosted: Equalizer = { enabled: true, bands: [6, 4, 2, 0, 0, 0, 0, 0, 0, 0] };

const endpoint = (volume: number | null, extra: Partial<EndpointState> = {}): EndpointState => ({
  active: true,
  writable: true,
  volume,
  muted: false,
  channels: [],
  surround: null,
  ...extra,
});

const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/**
 * A simulated station behind `invoke`: answers `diagnostics`, `set_audio` and `equalizer` from its
 * state, logs every call in order, and holds the calls of the commands in `held` until released.
 */
function station() {
  const state = {
    speakers: endpoint(35) as EndpointState | null,
    microphone: endpoint(70) as EndpointState | null,
    audioError: null as string | null,
    equalizer: flat(),
    /** What the driver answers to an edit instead of storing it. */
    equalizerAnswer: null as Equalizer | null,
    fail: {} as Record<string, string>,
  };
  const log: { command: string; args: Record<string, unknown> }[] = [];
  const held = new Set<string>();
  const waiting: (() => void)[] = [];

  const answer = (command: string, args: Record<string, any>): unknown => {
    if (state.fail[command]) throw state.fail[command];
    const audio = (): AudioState => ({ speakers: state.speakers, microphone: state.microphone });
    switch (command) {
      case "diagnostics":
        return { hid: { Ok: [] }, audio: state.audioError ? { Err: state.audioError } : { Ok: audio() } };
      case "set_audio": {
        const target = args.target === "speakers" ? state.speakers : state.microphone;
        target!.volume = args.change.volume;
        return structuredClone(audio());
      }
      case "equalizer": {
        const edit = args.edit as Edit | null;
        if (edit) state.equalizer = state.equalizerAnswer ?? edit.after;
        return structuredClone(state.equalizer);
      }
    }
    throw `command ${command} not found`;
  };

  const invoke = (command: string, args: Record<string, unknown>) => {
    log.push({ command, args: structuredClone(args) });
    const run = () => Promise.resolve().then(() => answer(command, args));
    if (!held.has(command)) return run();
    return new Promise<unknown>((resolve, reject) => waiting.push(() => run().then(resolve, reject)));
  };
  const releaseAll = async () => {
    held.clear();
    for (const go of waiting.splice(0)) go();
    await flush();
  };
  return { state, log, held, invoke, releaseAll, commands: () => log.map((c) => c.command) };
}

/** The operations over a fresh page: device state with one accepted poll, store, stored prefs. */
async function setup(initial: Partial<Prefs> = {}) {
  const fake = station();
  const devices = new DeviceStateSource({ invoke: fake.invoke, isDesktopShell: () => true });
  devices.refresh();
  await flush();
  const store = createEqualizerStore((edit) => fake.invoke("equalizer", { edit }) as Promise<Equalizer>);
  let prefs = patchPrefs(defaultPrefs(), initial);
  const storage = { refuse: false };
  const busy: boolean[] = [];
  let popupClosed = 0;
  const operations = createProfileOperations({
    devices,
    prefs: {
      current: () => prefs,
      update: (patch) => {
        if (storage.refuse) {
          devices.setError(STORE_FAILED_MESSAGE);
          return false;
        }
        prefs = patchPrefs(prefs, patch);
        return true;
      },
    },
    closePopup: () => popupClosed++,
    setBusy: (value) => busy.push(value),
    invoke: fake.invoke,
    currentEqualizer: () => currentEqualizer(store),
    applyEqualizer: (equalizer) => applyEqualizer(equalizer, store),
  });
  fake.log.length = 0;
  return { fake, devices, store, operations, storage, busy, prefs: () => prefs, popupClosed: () => popupClosed };
}

describe("saving a profile", () => {
  it("stores both volumes and the driver's equalizer, a built-in without a name, a custom one with its name", async () => {
    const ctx = await setup();
    ctx.fake.state.equalizer = boosted;
    expect(await ctx.operations.saveProfile(1)).toBe(true);
    expect(await ctx.operations.saveProfile("custom-a", "Ночь")).toBe(true);
    expect(ctx.prefs().profiles).toEqual({
      "1": { volume: 35, mic: 70, eq: boosted },
      "custom-a": { name: "Ночь", volume: 35, mic: 70, eq: boosted },
    });
    expect(ctx.prefs().selected).toBeNull();
    expect(ctx.busy).toEqual([true, false, true, false]);
  });

  it("keeps the stored name when it updates a profile and keeps the member's place", async () => {
    const ctx = await setup({
      profiles: { "custom-a": { name: "A", volume: 1, mic: 1 }, "custom-b": { name: "B", volume: 2, mic: 2 } },
    });
    expect(await ctx.operations.saveProfile("custom-a")).toBe(true);
    expect(Object.keys(ctx.prefs().profiles)).toEqual(["custom-a", "custom-b"]);
    expect(ctx.prefs().profiles["custom-a"]).toEqual({ name: "A", volume: 35, mic: 70, eq: flat() });
  });

  it("waits for the volume changes already sent before it reads the station", async () => {
    const ctx = await setup();
    ctx.fake.held.add("set_audio");
    void ctx.devices.change("speakers", { volume: 50 });
    const saving = ctx.operations.saveProfile(0);
    await flush();
    expect(ctx.fake.commands()).toEqual(["set_audio"]);
    await ctx.fake.releaseAll();
    expect(await saving).toBe(true);
    expect(ctx.fake.commands()).toEqual(["set_audio", "diagnostics", "equalizer"]);
    expect(ctx.prefs().profiles["0"]).toMatchObject({ volume: 50, mic: 70 });
  });

  it.each<[string, (fake: ReturnType<typeof station>) => void, string]>([
    ["the report cannot be read", (f) => (f.state.fail.diagnostics = "Нет ответа (0x80004005)"), "Нет ответа (0x80004005)"],
    ["the report's audio part is an error", (f) => (f.state.audioError = "Динамики не найдены"), "Динамики не найдены"],
    ["the microphone is missing", (f) => (f.state.microphone = null), CONNECT_FOR_SAVE_MESSAGE],
    ["the speakers are not writable", (f) => (f.state.speakers = endpoint(35, { writable: false })), CONNECT_FOR_SAVE_MESSAGE],
    ["the microphone has no volume", (f) => (f.state.microphone = endpoint(null)), CONNECT_FOR_SAVE_MESSAGE],
    ["the equalizer cannot be read", (f) => (f.state.fail.equalizer = "Эквалайзер не найден (0x80070057)"), "Эквалайзер не найден (0x80070057)"],
  ])("stores nothing and shows why when %s", async (_, arrange, message) => {
    const ctx = await setup();
    arrange(ctx.fake);
    expect(await ctx.operations.saveProfile(0)).toBe(false);
    expect(ctx.devices.error).toBe(message);
    expect(ctx.prefs().profiles).toEqual({});
    expect(ctx.operations.busy()).toBe(false);
    // Both reads ran to their end inside the operation.
    expect(ctx.fake.commands()).toEqual(["diagnostics", "equalizer"]);
  });

  it("refuses while the equalizer is being written, and reports storage that refuses the record", async () => {
    const ctx = await setup();
    await ctx.store.refresh();
    ctx.fake.held.add("equalizer");
    void ctx.store.update({ enabled: true });
    expect(await ctx.operations.saveProfile(0)).toBe(false);
    expect(ctx.devices.error).toBe(WAIT_FOR_EQUALIZER_MESSAGE);
    await ctx.fake.releaseAll();

    ctx.storage.refuse = true;
    expect(await ctx.operations.saveProfile(0)).toBe(false);
    expect(ctx.devices.error).toBe(STORE_FAILED_MESSAGE);
    expect(ctx.prefs().profiles).toEqual({});
  });
});

describe("applying a profile", () => {
  const stored = {
    "0": { volume: 20, mic: 30, eq: boosted },
    "1": { volume: 60, mic: 40 },
  };

  it("writes the equalizer before either volume, then selects the profile", async () => {
    const ctx = await setup({ profiles: stored });
    expect(await ctx.operations.apply(0)).toBe(true);
    expect(ctx.fake.log.map((c) => (c.command === "equalizer" ? `equalizer ${c.args.edit ? "edit" : "read"}` : `${c.command} ${JSON.stringify(c.args)}`))).toEqual([
      "equalizer read",
      "equalizer edit",
      'set_audio {"target":"speakers","change":{"volume":20}}',
      'set_audio {"target":"microphone","change":{"volume":30}}',
    ]);
    expect(ctx.fake.state.equalizer).toEqual(boosted);
    expect(ctx.prefs().selected).toBe(0);
    expect(ctx.popupClosed()).toBe(1);
  });

  it("sets only the two volumes for a profile without an equalizer", async () => {
    const ctx = await setup({ profiles: stored });
    expect(await ctx.operations.apply(1)).toBe(true);
    expect(ctx.fake.commands()).toEqual(["set_audio", "set_audio"]);
    expect(ctx.prefs().selected).toBe(1);
  });

  it("touches no volume and keeps the selection when the driver does not confirm the equalizer", async () => {
    const ctx = await setup({ profiles: stored, selected: 1 });
    ctx.fake.state.equalizerAnswer = flat(true);
    expect(await ctx.operations.apply(0)).toBe(false);
    expect(ctx.devices.error).toBe(EQUALIZER_NOT_CONFIRMED_MESSAGE);
    expect(ctx.fake.commands()).not.toContain("set_audio");
    expect(ctx.prefs().selected).toBe(1);
  });

  it("keeps the selection when a volume change fails, with that change's text", async () => {
    const ctx = await setup({ profiles: stored, selected: 0 });
    ctx.fake.state.fail.set_audio = "Нет доступа к аудиоустройству Pellix Varnel по USB (0x80004005)";
    expect(await ctx.operations.apply(1)).toBe(false);
    expect(ctx.devices.error).toBe("Нет доступа к аудиоустройству Pellix Varnel по USB (0x80004005)");
    expect(ctx.prefs().selected).toBe(0);
  });

  it.each<[string, Partial<Prefs>, (fake: ReturnType<typeof station>) => void, number | string]>([
    ["a profile never saved", { profiles: {} }, () => undefined, 2],
    ["a deleted built-in", { profiles: { "2": null } }, () => undefined, 2],
    ["the text of a built-in id", { profiles: stored }, () => undefined, "1"],
    ["a microphone that is not writable", { profiles: stored }, (f) => (f.state.microphone = endpoint(70, { writable: false })), 1],
  ])("does nothing for %s", async (_, prefs, arrange, id) => {
    const ctx = await setup(prefs);
    arrange(ctx.fake);
    ctx.devices.refresh();
    await flush();
    ctx.fake.log.length = 0;
    expect(await ctx.operations.apply(id)).toBe(false);
    expect(ctx.fake.commands()).toEqual([]);
    expect(ctx.popupClosed()).toBe(0);
    expect(ctx.busy).toEqual([]);
  });
});

describe("one profile operation at a time", () => {
  it("refuses a second save or apply, a rename and a delete while one runs", async () => {
    const ctx = await setup({ profiles: { "1": { volume: 60, mic: 40 } } });
    ctx.fake.held.add("diagnostics");
    const first = ctx.operations.saveProfile(0);
    await flush();
    expect(await ctx.operations.saveProfile(2)).toBe(false);
    expect(await ctx.operations.apply(1)).toBe(false);
    expect(ctx.operations.renameProfile(1, "Другое")).toBe(false);
    ctx.operations.removeProfile(1);
    expect(ctx.fake.commands()).toEqual(["diagnostics", "equalizer"]);
    await ctx.fake.releaseAll();
    expect(await first).toBe(true);
    expect(ctx.busy).toEqual([true, false]);
    expect(Object.keys(ctx.prefs().profiles)).toEqual(["0", "1"]);
    expect(ctx.prefs().profiles["1"]).toEqual({ volume: 60, mic: 40 });
  });
});

describe("renaming and deleting", () => {
  it("renames a stored profile in its place and refuses one that is absent, deleted or given no name", async () => {
    const ctx = await setup({
      profiles: { "0": null, "custom-a": { name: "A", volume: 1, mic: 2 }, "custom-b": { name: "B", volume: 3, mic: 4 } },
    });
    expect(ctx.operations.renameProfile("custom-a", "Альфа")).toBe(true);
    expect(Object.entries(ctx.prefs().profiles)).toEqual([
      ["0", null],
      ["custom-a", { name: "Альфа", volume: 1, mic: 2 }],
      ["custom-b", { name: "B", volume: 3, mic: 4 }],
    ]);
    expect(ctx.operations.renameProfile(0, "Игры")).toBe(false);
    expect(ctx.operations.renameProfile(1, "Музыка")).toBe(false);
    expect(ctx.operations.renameProfile("custom-b", "")).toBe(false);
  });

  it("clears the selection only when the selected profile is deleted", async () => {
    const ctx = await setup({ profiles: { "0": { volume: 1, mic: 1 }, "custom-a": { name: "A", volume: 1, mic: 1 } }, selected: 0 });
    ctx.operations.removeProfile("0");
    expect(ctx.prefs().profiles["0"]).toEqual({ volume: 1, mic: 1 });
    ctx.operations.removeProfile("custom-a");
    expect(ctx.prefs()).toMatchObject({ profiles: { "0": { volume: 1, mic: 1 } }, selected: 0 });
    ctx.operations.removeProfile(1);
    expect(ctx.prefs()).toMatchObject({ profiles: { "0": { volume: 1, mic: 1 }, "1": null }, selected: 0 });
    ctx.operations.removeProfile(0);
    expect(ctx.prefs()).toMatchObject({ profiles: { "0": null, "1": null }, selected: null });
  });
});
