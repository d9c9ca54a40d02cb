// Runs the product picture's intro on its elements. The layers' style properties are written
// directly on every animation frame, without redrawing the component; the first frame waits until
// the sprite sheet and the still picture are decoded, so that no frame waits for decoding.

import { introFrame } from "./introMath";

export interface IntroElements {
  box: HTMLElement;
  sprite: HTMLElement;
  still: HTMLImageElement;
}

/** Leaves the elements as they are without the intro: the still picture shows alone. */
function clearIntroStyles({ box, sprite, still }: IntroElements): void {
  box.style.removeProperty("transform");
  sprite.style.removeProperty("opacity");
  sprite.style.removeProperty("background-position");
  still.style.removeProperty("opacity");
}

function drawFrame({ box, sprite, still }: IntroElements, elapsedMs: number): number {
  const frame = introFrame(elapsedMs);
  sprite.style.backgroundPosition = `${frame.backgroundX}% ${frame.backgroundY}%`;
  sprite.style.opacity = String(frame.spriteOpacity);
  still.style.opacity = String(frame.stillOpacity);
  box.style.transform = `translateY(${frame.dropPx}px) scale(${frame.scale})`;
  return frame.progress;
}

/**
 * Plays the intro with the sprite sheet at `spriteUrl` and calls `ended` once when it is over: after
 * its last frame, at once when a picture cannot be decoded, or when the returned function cancels
 * it. Every ending clears the styles the intro wrote.
 */
export function playIntro(elements: IntroElements, spriteUrl: string, ended: () => void): () => void {
  let over = false;
  let frameRequest = 0;

  const end = () => {
    if (over) return;
    over = true;
    cancelAnimationFrame(frameRequest);
    clearIntroStyles(elements);
    ended();
  };

  const sheet = new Image();
  sheet.src = spriteUrl;
  Promise.all([sheet.decode(), elements.still.decode()]).then(() => {
    if (over) return;
    const start = performance.now();
    const step = (time: number) => {
      if (over) return;
      if (drawFrame(elements, time - start) < 1) frameRequest = requestAnimationFrame(step);
      else end();
    };
    step(start);
  }, end);

  return end;
}
