// Commands that reach the station's driver settings (`equalizer`, `driver_effects`). Views that
// send them make the desktop-shell test first and fail with their own message outside the shell.

import type { Invoke } from "./deviceStateSource";
import { invoke as shellInvoke, isDesktopShell as shellTest } from "../shell";

/** The failure of every driver command when the page runs outside the desktop shell. */
export const DRIVER_OUTSIDE_SHELL_MESSAGE = "Откройте Sonvexa в Windows для доступа к драйверу.";

/** The bridge a driver command goes through: the shell module's unless a test injects another. */
export interface DriverBridge {
  invoke: Invoke;
  isDesktopShell: () => boolean;
}

export const shellBridge: DriverBridge = { invoke: shellInvoke, isDesktopShell: shellTest };

/** Sends one driver command; rejects with the outside-shell message without sending it there. */
export function invokeDriver<T>(bridge: DriverBridge, command: string, args: Record<string, unknown>): Promise<T> {
  if (!bridge.isDesktopShell()) return Promise.reject(DRIVER_OUTSIDE_SHELL_MESSAGE);
  return bridge.invoke(command, args) as Promise<T>;
}
