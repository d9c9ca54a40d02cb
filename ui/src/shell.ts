// The page's only way to the desktop shell. The shell defines `window.__webview__` before the page's
// own scripts run; its presence is the marker that the page runs inside the shell. Every call here
// returns a promise that rejects (never throws) when the shell is absent or refuses the call.

export interface WebviewEntry {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    __webview__?: WebviewEntry;
  }
}

/** Shown when the page was opened outside the desktop shell (in an ordinary browser). */
export const OUTSIDE_SHELL_MESSAGE =
  "Откройте Sonvexa через её приложение для рабочего стола, чтобы получить доступ к Windows.";

function entry(): WebviewEntry | undefined {
  if (typeof window === "undefined") return undefined;
  const candidate = window.__webview__;
  return candidate && typeof candidate.invoke === "function" ? candidate : undefined;
}

/** True when the page runs inside the desktop shell. */
export function isDesktopShell(): boolean {
  return entry() !== undefined;
}

/** Runs one command of the shell; resolves with its reply, rejects with its error value. */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const shell = entry();
  if (!shell) return Promise.reject(OUTSIDE_SHELL_MESSAGE);
  try {
    return Promise.resolve(shell.invoke(command, args)) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

/** The three operations the page may run on its own window. */
export type WindowOperation = "start_dragging" | "minimize" | "close";

export function windowOperation(operation: WindowOperation): Promise<void> {
  return invoke<unknown>(`window.${operation}`, {}).then(() => undefined);
}
