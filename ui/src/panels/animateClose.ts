// The closing animation of the side panel, the profile pop-up and the settings dialog: a fade down
// by 5 px over 150 ms, after which `done` hides the element. With reduced motion, or without an
// element, `done` runs at once; a second request while one runs is ignored.

import { prefersReducedMotion } from "../components/reducedMotion";

export const CLOSE_DURATION_MS = 150;

export function animateClose(element: HTMLElement | null | undefined, done: () => void): void {
  if (!element || prefersReducedMotion()) {
    done();
    return;
  }
  if (element.hasAttribute("data-closing")) return;
  element.setAttribute("data-closing", "true");
  const style = getComputedStyle(element);
  const from = { opacity: style.opacity, translate: style.translate === "none" ? "0 0" : style.translate };
  for (const running of element.getAnimations()) running.cancel();
  const animation = element.animate([from, { opacity: 0, translate: "0 5px" }], {
    duration: CLOSE_DURATION_MS,
    easing: "ease-in",
    fill: "forwards",
  });
  animation.onfinish = () => {
    done();
    animation.cancel();
    element.removeAttribute("data-closing");
  };
  animation.oncancel = () => element.removeAttribute("data-closing");
}
