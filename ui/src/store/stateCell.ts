// The state of a page store: one object that is replaced, never changed in place, at every change,
// and the listeners that are told of each change.

export interface StateCell<T extends object> {
  get(): T;
  /** Replaces the state by the old one with `patch`'s keys replaced, then calls every listener. */
  publish(patch: Partial<T>): void;
  /** Adds a listener; returns what removes exactly that one (also when it was added twice). */
  subscribe(listener: () => void): () => void;
}

export function createStateCell<T extends object>(initial: T): StateCell<T> {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    publish(patch) {
      state = { ...state, ...patch };
      // A listener may unsubscribe while it is called: call those that were there at the change.
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      const entry = () => listener();
      listeners.add(entry);
      return () => {
        listeners.delete(entry);
      };
    },
  };
}
