// The still picture that shows at once when the page opens (the intro off, or reduced motion): the
// page draws its first frame only once the picture is decoded, so that the dial and its picture
// appear together; otherwise the engine paints the dial first and the picture, 16 megapixels to
// decode, a moment later. (With the intro the picture box waits for its own pictures.)

import { prefersReducedMotion } from "../components/reducedMotion";
import { picturesOf } from "./pictures";

/** The longest wait: a picture that never arrives must not keep the page from showing. */
export const STILL_WAIT_MS = 3000;

/** Whether the still picture shows at once when the page opens with these preferences. */
export function stillShowsAtOnce(intro: boolean): boolean {
  return !intro || prefersReducedMotion();
}

/**
 * Loads and decodes the still picture of the chosen colour; settles when it is decoded, when it
 * failed (the picture box then shows what the engine can), or after STILL_WAIT_MS. The image stays
 * referenced until `release` is called, so that its decoded frame is there when the page draws it.
 */
export function stillPictureReady(black: boolean): { ready: Promise<void>; release(): void } {
  let image: HTMLImageElement | null = new Image();
  image.src = picturesOf(black).still;
  const decoded = image.decode().then(
    () => undefined,
    () => undefined,
  );
  // A timing trick with a reason: the wait above is bounded whatever the picture does.
  const bounded = new Promise<void>((resolve) => setTimeout(resolve, STILL_WAIT_MS));
  return {
    ready: Promise.race([decoded, bounded]),
    release: () => {
      image = null;
    },
  };
}
