// Whether an element holds the focus that the keyboard gave it. WebKitGTK does not match
// :focus-visible on SVG elements, so the dial marks its keyboard focus itself: the focus counts as
// the keyboard's when the last input before it was a key, not a pointer press.

import { useState } from "preact/hooks";

let lastInputWasKey = false;
let listening = false;

function listen() {
  if (listening) return;
  listening = true;
  window.addEventListener("keydown", () => (lastInputWasKey = true), true);
  window.addEventListener("pointerdown", () => (lastInputWasKey = false), true);
}

/**
 * The flag for the element that `isTarget` picks, and the handlers to put on a container of it (on
 * an HTML element: focus listeners on an SVG element would make chromium let it take the focus).
 */
export function useKeyboardFocus(isTarget: (element: EventTarget | null) => boolean) {
  listen();
  const [focused, setFocused] = useState(false);
  const handlers = {
    onFocusIn: (event: FocusEvent) => {
      if (isTarget(event.target)) setFocused(lastInputWasKey);
    },
    onFocusOut: (event: FocusEvent) => {
      if (isTarget(event.target)) setFocused(false);
    },
  };
  return [focused, handlers] as const;
}
