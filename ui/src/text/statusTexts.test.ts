import { describe, expect, it } from "vitest";
import { microphoneText, stationText, surroundLabel } from "./statusTexts";
import type { AudioState, DiagnosticsReport, EndpointState } from "../device/records";

const endpoint = (extra: Partial<EndpointState>): EndpointState => ({
  active: true, writable: true, volume: 40, muted: false, channels: [], surround: null, ...extra,
});
const audioOk = { Ok: { speakers: null, microphone: null } };

describe("status texts", () => {
  it.each<[DiagnosticsReport | undefined, string]>([
    [undefined, "Поиск станции…"],
    [{ hid: { Err: "сбой" }, audio: audioOk }, "Ошибка HID"],
    [{ hid: { Err: "сбой" }, audio: { Err: "тоже" } }, "Ошибка HID"],
    [{ hid: { Ok: [{ page: 12, usage: 1, revision: 256 }] }, audio: audioOk }, "Станция USB"],
    [{ hid: { Ok: [] }, audio: audioOk }, "Нет станции"],
  ])("station text of %j is %s", (report, text) => expect(stationText(report)).toBe(text));

  it.each<[AudioState | null, string]>([
    [{ speakers: null, microphone: endpoint({ muted: true, volume: 40 }) }, "Выкл."],
    [{ speakers: null, microphone: endpoint({ muted: false, volume: 40 }) }, "40%"],
    [{ speakers: null, microphone: endpoint({ muted: null, volume: null }) }, "—"],
    [{ speakers: null, microphone: null }, "—"],
    [null, "—"],
  ])("microphone text of %j is %s", (audio, text) => expect(microphoneText(audio)).toBe(text));

  it.each<[boolean | null, string]>([
    [true, "Объёмный звук 7.1 включён"],
    [false, "Объёмный звук 7.1 выключен"],
    [null, "Объёмный звук 7.1 недоступен"],
  ])("surround %s is labelled %s", (surround, text) =>
    expect(surroundLabel({ speakers: endpoint({ surround }), microphone: null })).toBe(text));
});
