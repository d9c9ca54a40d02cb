// The page's side of the `autostart` command: read with {}, set with {"enabled": b}; both answer
// the state after the call.

import type { Invoke } from "../device/deviceStateSource";

export const AUTOSTART_READ_FAILED = "Не удалось проверить автозапуск в Windows.";
export const AUTOSTART_SET_FAILED = "Windows не удалось изменить настройку автозапуска.";

/** Resolves with the reported state; rejects when the call fails or its reply is not a bool. */
export async function callAutostart(invoke: Invoke, enabled?: boolean): Promise<boolean> {
  const reply = await invoke("autostart", enabled === undefined ? {} : { enabled });
  if (typeof reply !== "boolean") throw new Error("autostart answered without a bool");
  return reply;
}
