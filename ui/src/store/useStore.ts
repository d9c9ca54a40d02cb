// The store context: the page (or a test page) provides its one store at the top, views read it
// with useStore.

import { createContext } from "preact";
import { useContext } from "preact/hooks";
import type { Store } from "./createStore";

export const StoreContext = createContext<Store | null>(null);

/** The store of the nearest StoreContext provider; throws when there is none. */
export function useStore(): Store {
  const store = useContext(StoreContext);
  if (!store) throw new Error("useStore needs a StoreContext provider above the component");
  return store;
}
