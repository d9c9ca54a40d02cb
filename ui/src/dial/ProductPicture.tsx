// The headset picture inside the dial: a still picture of the chosen colour and, while the intro is
// allowed, a sprite layer from which the intro plays the headset turning into place.

import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { prefersReducedMotion } from "../components/reducedMotion";
import { picturesOf } from "./pictures";
import { playIntro } from "./playIntro";
import "./ProductPicture.css";

export interface ProductPictureProps {
  /** The black pictures instead of the white ones. */
  black: boolean;
  /** The intro may play (unless the user asks for reduced motion). */
  intro: boolean;
}

export function ProductPicture({ black, intro }: ProductPictureProps) {
  const allowed = intro && !prefersReducedMotion();
  const pictures = picturesOf(black);
  // The starting mark hides the still picture and holds back the dial's other elements (the page's
  // style) until the intro takes over. It is set when the intro is or becomes allowed, never by a
  // restart for a new colour, and removed when the intro ends.
  const [starting, setStarting] = useState(allowed);
  const wasAllowed = useRef(allowed);
  const box = useRef<HTMLDivElement>(null);
  const sprite = useRef<HTMLDivElement>(null);
  const still = useRef<HTMLImageElement>(null);

  useLayoutEffect(() => {
    if (allowed && !wasAllowed.current) setStarting(true);
    wasAllowed.current = allowed;
  }, [allowed]);

  // A layout effect: the intro starts and stops with the drawing that allows or forbids it, not a
  // frame later.
  useLayoutEffect(() => {
    if (!allowed || !box.current || !sprite.current || !still.current) return;
    const elements = { box: box.current, sprite: sprite.current, still: still.current };
    return playIntro(elements, pictures.spriteSheet, () => setStarting(false));
  }, [allowed, pictures.spriteSheet]);

  return (
    <div ref={box} class="product-picture" data-starting={starting ? "true" : undefined} data-testid="product-picture">
      <div
        ref={sprite}
        class="product-sprite"
        style={allowed ? { backgroundImage: `url("${pictures.spriteSheet}")` } : {}}
      />
      <img ref={still} class="product-still" src={pictures.still} alt="Pellix Varnel" draggable={false} />
    </div>
  );
}
