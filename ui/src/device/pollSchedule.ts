// When the page polls the station: once at once, then every 4 s while the document is visible,
// and on every focus of the window whatever the visibility. The source's own guards make extra
// triggers harmless.

export const POLL_INTERVAL_MS = 4000;

interface Pollable {
  refresh(): void;
}

export interface PollEnvironment {
  document: Pick<Document, "visibilityState">;
  window: Pick<Window, "addEventListener" | "removeEventListener">;
}

/** Starts the schedule; the returned function stops it (timer and focus listener). */
export function startPollSchedule(
  source: Pollable,
  env: PollEnvironment = { document, window },
): () => void {
  const onFocus = () => source.refresh();
  source.refresh();
  const timer = setInterval(() => {
    if (env.document.visibilityState === "visible") source.refresh();
  }, POLL_INTERVAL_MS);
  env.window.addEventListener("focus", onFocus);
  return () => {
    clearInterval(timer);
    env.window.removeEventListener("focus", onFocus);
  };
}
