// The texts and number forms of the diagnostics view.

import type { EndpointState } from "../device/records";

/** "0x" and at least four upper-case hexadecimal digits: 12 → "0x000C", 65280 → "0xFF00". */
export function hex4(value: number): string {
  return `0x${value.toString(16).toUpperCase().padStart(4, "0")}`;
}

/** Vendor-defined usage pages start at 0xFF00. */
export function collectionKind(page: number): string {
  return page >= 0xff00 ? "Фирменная" : "Стандартная";
}

export function endpointStatusText(state: EndpointState | null | undefined): string {
  if (!state) return "Не обнаружено";
  if (!state.active) return "Отключено в Windows";
  const volume = state.volume === null ? "уровень неизвестен" : `${state.volume}%`;
  const sound =
    state.muted === null ? "статус звука неизвестен" : state.muted ? "звук выключен" : "звук включён";
  return `Доступно · ${volume} · ${sound}`;
}
