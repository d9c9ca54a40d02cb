import { describe, expect, it } from "vitest";
import type { AudioState, EndpointState, Equalizer } from "../device/records";
import type { EqualizerState } from "../equalizer/equalizerStore";
import type { Prefs, Profile } from "../prefs/prefs";
import {
  creationNameTaken,
  listProfiles,
  profileInEffect,
  profileSummary,
  readyForProfiles,
  renameNameTaken,
  withoutProfile,
} from "./profiles";

const eq = (enabled: boolean, first = 0): Equalizer => ({ enabled, bands: [first, 0, 0, 0, 0, 0, 0, 0, 0, 0] });
const profile = (volume: number, mic: number, extra: Partial<Profile> = {}): Profile => ({ volume, mic, ...extra });
const names = (profiles: Prefs["profiles"]) => listProfiles(profiles).map((entry) => [entry.id, entry.name, !!entry.saved]);

describe("listProfiles", () => {
  it("lists the three built-ins as never saved when nothing is stored", () => {
    expect(names({})).toEqual([
      [0, "Игры", false],
      [1, "Музыка", false],
      [2, "Discord", false],
    ]);
  });

  it("puts the built-ins first, hides deleted ones and keeps the stored order of custom profiles", () => {
    const stored: Prefs["profiles"] = {
      "custom-b": profile(1, 2, { name: "Ночь" }),
      "2": null,
      "custom-a": profile(3, 4, { name: "Утро" }),
      "0": profile(10, 20),
      "1": profile(30, 40, { name: "Плеер" }),
    };
    expect(names(stored)).toEqual([
      [0, "Игры", true],
      [1, "Плеер", true],
      ["custom-b", "Ночь", true],
      ["custom-a", "Утро", true],
    ]);
  });

  it.each<[string, unknown]>([
    ["a number", 5],
    ["an array", [1, 2]],
    ["a volume above 100", { volume: 101, mic: 5 }],
    ["a fractional mic", { volume: 10, mic: 5.5 }],
    ["a missing volume", { mic: 5 }],
    ["a name that is not text", { name: 7, volume: 10, mic: 5 }],
    ["an equalizer with nine bands", { volume: 10, mic: 5, eq: { enabled: true, bands: [0, 0, 0, 0, 0, 0, 0, 0, 0] } }],
    ["an equalizer band of 21", { volume: 10, mic: 5, eq: { enabled: true, bands: [21, 0, 0, 0, 0, 0, 0, 0, 0, 0] } }],
    ["an equalizer that is null", { volume: 10, mic: 5, eq: null }],
  ])("skips a stored profile of the wrong shape: %s", (_, member) => {
    const stored = { "1": member, "custom-x": member && typeof member === "object" ? { name: "X", ...member } : member };
    expect(names(stored as Prefs["profiles"])).toEqual([
      [0, "Игры", false],
      [2, "Discord", false],
    ]);
  });

  it("skips custom members without a name, empty names and members that are not custom", () => {
    const stored = {
      "custom-1": profile(1, 1),
      "custom-2": profile(1, 1, { name: "" }),
      "custom-3": null,
      "3": profile(1, 1, { name: "Чужой" }),
      later: profile(1, 1, { name: "Тоже" }),
    } as Prefs["profiles"];
    expect(names(stored).map(([id]) => id)).toEqual([0, 1, 2]);
  });
});

describe("profileSummary", () => {
  it.each<[string, Profile | undefined, string]>([
    ["never saved", undefined, "Не настроен"],
    ["without an equalizer", profile(35, 70), "Звук 35% · Микрофон 70%"],
    ["with the equalizer on", profile(0, 100, { eq: eq(true) }), "Звук 0% · Микрофон 100% · EQ вкл."],
    ["with the equalizer off", profile(5, 6, { eq: eq(false) }), "Звук 5% · Микрофон 6% · EQ выкл."],
  ])("%s", (_, saved, text) => {
    expect(profileSummary(saved)).toBe(text);
  });
});

const endpoint = (volume: number | null, writable = true): EndpointState => ({
  active: true,
  writable,
  volume,
  muted: false,
  channels: [],
  surround: null,
});
const audio = (speakers: number | null, microphone: number | null): AudioState => ({
  speakers: endpoint(speakers),
  microphone: endpoint(microphone),
});
const store = (value: Equalizer | null, writing = false): EqualizerState => ({ loading: false, writing, error: "", value });

describe("profileInEffect", () => {
  const stored: Prefs["profiles"] = { "0": profile(35, 70), "custom-e": profile(35, 70, { name: "С эквалайзером", eq: eq(true, 4) }) };
  const list = listProfiles(stored);

  it.each<[string, Prefs["selected"], AudioState | null, EqualizerState, string | undefined]>([
    ["both volumes match a profile without equalizer", 0, audio(35, 70), store(null), "Игры"],
    ["the speakers volume differs", 0, audio(36, 70), store(null), undefined],
    ["the microphone volume differs", 0, audio(35, 69), store(null), undefined],
    ["there is no device state", 0, null, store(null), undefined],
    ["the selection is the text of a built-in id", "0", audio(35, 70), store(null), undefined],
    ["the selected built-in was never saved", 1, audio(35, 70), store(null), undefined],
    ["nothing is selected", null, audio(35, 70), store(null), undefined],
    ["the store shows the profile's equalizer", "custom-e", audio(35, 70), store(eq(true, 4)), "С эквалайзером"],
    ["the store has not read the equalizer", "custom-e", audio(35, 70), store(null), undefined],
    ["the store shows another equalizer", "custom-e", audio(35, 70), store(eq(false, 4)), undefined],
    ["the store is writing the profile's equalizer", "custom-e", audio(35, 70), store(eq(true, 4), true), undefined],
  ])("%s", (_, selected, state, equalizer, name) => {
    expect(profileInEffect(list, selected, state, equalizer)?.name).toBe(name);
  });
});

describe("name checks", () => {
  const list = listProfiles({ "1": profile(1, 1, { name: "Музыка" }), "custom-a": profile(1, 1, { name: "Ночь" }) });

  it.each<[string, string, boolean]>([
    ["a built-in's name in other letter case, never saved", "игры", true],
    ["a saved built-in's name with blanks around it", "  МУЗЫКА ", true],
    ["a custom profile's name", "ночь", true],
    ["a free name", "Кино", false],
  ])("creation: %s", (_, name, taken) => {
    expect(creationNameTaken(list, name)).toBe(taken);
  });

  it("frees the name of a deleted or renamed built-in", () => {
    expect(creationNameTaken(listProfiles({ "0": null }), "Игры")).toBe(false);
    expect(creationNameTaken(listProfiles({ "0": profile(1, 1, { name: "Шутеры" }) }), "Игры")).toBe(false);
  });

  it("counts only other entries when renaming", () => {
    expect(renameNameTaken(list, 1, "музыка")).toBe(false);
    expect(renameNameTaken(list, 1, "Ночь")).toBe(true);
    expect(renameNameTaken(list, "custom-a", " discord ")).toBe(true);
  });
});

describe("readyForProfiles", () => {
  it.each<[string, AudioState | null, boolean]>([
    ["both endpoints writable with volumes", audio(1, 2), true],
    ["no device state", null, false],
    ["no microphone", { speakers: endpoint(1), microphone: null }, false],
    ["speakers not writable", { speakers: endpoint(1, false), microphone: endpoint(2) }, false],
    ["a microphone without a volume", audio(1, null), false],
  ])("%s", (_, state, ready) => {
    expect(readyForProfiles(state)).toBe(ready);
  });
});

describe("withoutProfile", () => {
  it("marks a built-in deleted and removes a custom member, leaving the input alone", () => {
    const stored: Prefs["profiles"] = { "0": profile(1, 1), "custom-a": profile(2, 2, { name: "A" }) };
    expect(withoutProfile(stored, 0)).toEqual({ "0": null, "custom-a": stored["custom-a"] });
    expect(withoutProfile(stored, "custom-a")).toEqual({ "0": stored["0"] });
    expect(withoutProfile({}, 2)).toEqual({ "2": null });
    expect(Object.keys(stored)).toEqual(["0", "custom-a"]);
  });
});
