// The four product pictures, by their asset URLs (the build gives their names a content hash).

import blackStill from "../../images/black.webp";
import blackSpriteSheet from "../../images/black-spin.webp";
import whiteStill from "../../images/white.webp";
import whiteSpriteSheet from "../../images/white-spin.webp";

export interface PictureSet {
  still: string;
  /** One full turn of the headset: 9 × 8 frames of 370 × 370. */
  spriteSheet: string;
}

const WHITE: PictureSet = { still: whiteStill, spriteSheet: whiteSpriteSheet };
const BLACK: PictureSet = { still: blackStill, spriteSheet: blackSpriteSheet };

export function picturesOf(black: boolean): PictureSet {
  return black ? BLACK : WHITE;
}
