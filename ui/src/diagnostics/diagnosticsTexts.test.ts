import { describe, expect, it } from "vitest";
import type { EndpointState } from "../device/records";
import { collectionKind, endpointStatusText, hex4 } from "./diagnosticsTexts";

const endpoint = (extra: Partial<EndpointState>): EndpointState => ({
  active: true, writable: true, volume: 40, muted: false, channels: [], surround: null, ...extra,
});

describe("diagnostics texts", () => {
  it.each([
    [0, "0x0000"],
    [12, "0x000C"],
    [256, "0x0100"],
    [65280, "0xFF00"],
    [0x12345, "0x12345"],
  ])("hex4(%i) is %s", (value, text) => expect(hex4(value)).toBe(text));

  it.each([
    [0xff00, "Фирменная"],
    [0xffff, "Фирменная"],
    [0xfeff, "Стандартная"],
    [12, "Стандартная"],
  ])("a collection on page %i is %s", (page, kind) => expect(collectionKind(page)).toBe(kind));

  it.each<[EndpointState | null | undefined, string]>([
    [null, "Не обнаружено"],
    [undefined, "Не обнаружено"],
    [endpoint({ active: false }), "Отключено в Windows"],
    [endpoint({ volume: 40, muted: false }), "Доступно · 40% · звук включён"],
    [endpoint({ volume: 0, muted: true }), "Доступно · 0% · звук выключен"],
    [endpoint({ volume: null, muted: null }), "Доступно · уровень неизвестен · статус звука неизвестен"],
  ])("endpoint %j reads %s", (state, text) => expect(endpointStatusText(state)).toBe(text));
});
