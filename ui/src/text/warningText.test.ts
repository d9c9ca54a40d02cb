import { describe, expect, it } from "vitest";
import type { DiagnosticsReport } from "../device/records";
import { warningText } from "./warningText";

describe("the warning line's text", () => {
  const ok: DiagnosticsReport = { hid: { Ok: [] }, audio: { Ok: { speakers: null, microphone: null } } };
  const audioErr: DiagnosticsReport = { hid: { Ok: [] }, audio: { Err: "Нет динамиков" } };
  it.each<[string, DiagnosticsReport | undefined, string]>([
    ["", undefined, ""],
    ["", ok, ""],
    ["", audioErr, "Нет динамиков"],
    ["Сбой", audioErr, "Сбой"],
  ])("error %j with report %j shows %j", (error, report, text) => expect(warningText(error, report)).toBe(text));
});
