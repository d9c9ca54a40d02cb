// The root's hold on the stored preferences: the displayed record and a current copy that every
// update reads and writes at once, so that two updates in one event build on each other. The
// document element's data-theme follows the stored theme from the first paint on.

import { useCallback, useLayoutEffect, useRef, useState } from "preact/hooks";
import { STORE_FAILED_MESSAGE, loadPrefs, patchPrefs, storePrefs, type Prefs, type PrefsStorage } from "./prefs";

export interface PrefsHold {
  /** The displayed record. */
  prefs: Prefs;
  /** The current copy: what the next update builds on, even before the page renders again. */
  current: () => Prefs;
  /** Writes the record with `patch` laid over it; false (and the error text set) when storing failed. */
  update: (patch: Partial<Prefs>) => boolean;
}

const pageStorage = (): PrefsStorage => window.localStorage;

export function usePrefs(setError: (text: string) => void, storage: () => PrefsStorage = pageStorage): PrefsHold {
  const [prefs, setPrefs] = useState(() => loadPrefs(storage));
  const currentCopy = useRef(prefs);

  useLayoutEffect(() => {
    document.documentElement.setAttribute("data-theme", prefs.theme);
  }, [prefs.theme]);

  const update = useCallback(
    (patch: Partial<Prefs>) => {
      const next = patchPrefs(currentCopy.current, patch);
      if (!storePrefs(storage, next)) {
        setError(STORE_FAILED_MESSAGE);
        return false;
      }
      currentCopy.current = next;
      setPrefs(next);
      return true;
    },
    [setError, storage],
  );

  const current = useCallback(() => currentCopy.current, []);
  return { prefs, current, update };
}
