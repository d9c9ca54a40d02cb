// The keyboard of a drop-down list (DropDown), as a select answers it: closed, the arrows, Home,
// End, Page Up/Down and typed letters change the choice at once, and Space, Enter, Alt+Arrow or F4
// open the list; open, they move the highlight, Enter, Space or Alt+Arrow choose it, Tab chooses it
// and lets the focus move on, and Escape closes the list without a change.

/** How long typed letters add up to one search. */
export const TYPE_AHEAD_MS = 1000;

export interface DropDownState {
  open: boolean;
  /** The option under the highlight while the list is open. */
  highlighted: number;
  /** Letters typed so far and the time stamp of the last one. */
  search: string;
  searchTime: number;
}

export interface KeyPress {
  key: string;
  altKey?: boolean;
  ctrlKey?: boolean;
  metaKey?: boolean;
  /** The event's time stamp, in ms. */
  timeStamp: number;
}

export interface KeyOutcome {
  state: DropDownState;
  /** The option to make the choice, or null for none. */
  choose: number | null;
  /** The key was used: its default action is to be prevented. */
  handled: boolean;
}

export const closedDropDown: DropDownState = { open: false, highlighted: 0, search: "", searchTime: -Infinity };

const clamp = (index: number, count: number) => Math.max(0, Math.min(count - 1, index));

/** The option that typed letters name: the next one from `current` whose label starts with them. */
export function typeAheadMatch(labels: readonly string[], search: string, current: number): number | null {
  const repeated = search.length > 1 && [...search].every((letter) => letter === search[0]);
  const query = repeated ? search[0] : search;
  // A new letter (or one letter typed again and again) moves on; a longer search may stay.
  const start = query.length === 1 ? current + 1 : current;
  for (let i = 0; i < labels.length; i++) {
    const index = (((start + i) % labels.length) + labels.length) % labels.length;
    if (labels[index].toLocaleLowerCase().startsWith(query)) return index;
  }
  return null;
}

/** What a key press does to the list whose choice is `selected` among `labels`. */
export function dropDownKey(
  state: DropDownState,
  press: KeyPress,
  selected: number,
  labels: readonly string[],
): KeyOutcome {
  const count = labels.length;
  const unhandled: KeyOutcome = { state, choose: null, handled: false };
  if (count === 0 || press.ctrlKey || press.metaKey) return unhandled;
  const close = (choose: number | null, handled = true): KeyOutcome => ({
    state: { ...closedDropDown },
    choose,
    handled,
  });
  const current = state.open ? state.highlighted : selected;
  const move = (index: number): KeyOutcome =>
    state.open
      ? { state: { ...state, highlighted: clamp(index, count) }, choose: null, handled: true }
      : { state, choose: clamp(index, count), handled: true };

  const searching = state.search !== "" && press.timeStamp - state.searchTime <= TYPE_AHEAD_MS;
  if (press.key.length === 1 && !press.altKey && (press.key !== " " || searching)) {
    const search = (searching ? state.search : "") + press.key.toLocaleLowerCase();
    const next = { ...state, search, searchTime: press.timeStamp };
    const match = typeAheadMatch(labels, search, current);
    if (match === null) return { state: next, choose: null, handled: true };
    return state.open
      ? { state: { ...next, highlighted: match }, choose: null, handled: true }
      : { state: next, choose: match, handled: true };
  }

  const toggles = press.key === "F4" || (press.altKey && (press.key === "ArrowDown" || press.key === "ArrowUp"));
  if (!state.open && (toggles || press.key === " " || press.key === "Enter"))
    return { state: { ...closedDropDown, open: true, highlighted: clamp(selected, count) }, choose: null, handled: true };
  if (state.open && (toggles || press.key === " " || press.key === "Enter")) return close(current);
  if (state.open && press.key === "Escape") return close(null);
  if (state.open && press.key === "Tab") return close(current, false);
  const target = movedTo(press.key, current, count, state.open);
  return target === null ? unhandled : move(target);
}

/** Where an arrow, Home, End or Page key moves from `current`; Left and Right only while closed. */
function movedTo(key: string, current: number, count: number, open: boolean): number | null {
  switch (key) {
    case "ArrowDown":
      return current + 1;
    case "ArrowUp":
      return current - 1;
    case "ArrowRight":
      return open ? null : current + 1;
    case "ArrowLeft":
      return open ? null : current - 1;
    case "Home":
    case "PageUp":
      return 0;
    case "End":
    case "PageDown":
      return count - 1;
    default:
      return null;
  }
}
