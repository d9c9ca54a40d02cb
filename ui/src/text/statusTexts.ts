// The texts of the header's status pill, from the device state.

import { isOk, type AudioState, type DiagnosticsReport } from "../device/records";

export function stationText(report: DiagnosticsReport | undefined): string {
  if (!report) return "Поиск станции…";
  if (!isOk(report.hid)) return "Ошибка HID";
  return report.hid.Ok.length > 0 ? "Станция USB" : "Нет станции";
}

export function microphoneText(audio: AudioState | null): string {
  const microphone = audio?.microphone;
  if (microphone?.muted === true) return "Выкл.";
  if (!microphone || microphone.volume === null) return "—";
  return `${microphone.volume}%`;
}

export function surroundLabel(audio: AudioState | null): string {
  const surround = audio?.speakers?.surround ?? null;
  if (surround === null) return "Объёмный звук 7.1 недоступен";
  return surround ? "Объёмный звук 7.1 включён" : "Объёмный звук 7.1 выключен";
}
