import { useEffect, useState } from "preact/hooks";

export interface Observable<T> {
  snapshot(): T;
  subscribe(listener: () => void): () => void;
}

/** The store's current snapshot; renders the component again whenever it changes. */
export function useSnapshot<T>(store: Observable<T>): T {
  const [snapshot, setSnapshot] = useState(() => store.snapshot());
  useEffect(() => {
    setSnapshot(store.snapshot());
    return store.subscribe(() => setSnapshot(store.snapshot()));
  }, [store]);
  return snapshot;
}
