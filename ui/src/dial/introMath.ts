// The product picture's intro, frame by frame, with no DOM: from the time since the start to the
// sprite frame shown, the cross-fade into the still picture and the box's growth into place.
//
// The sprite sheet holds one full turn in SPRITE_FRAMES frames, SPRITE_COLUMNS × SPRITE_ROWS, frame f
// at column f mod 9 and row ⌊f / 9⌋. The intro turns the headset one and a half times, from frame 36
// to frame 0, which matches the still picture.

export const INTRO_DURATION_MS = 1830;
export const SPRITE_COLUMNS = 9;
export const SPRITE_ROWS = 8;
export const SPRITE_FRAMES = SPRITE_COLUMNS * SPRITE_ROWS;

const START_FRAME = 36;
const FRAMES_TURNED = 108;
const EASING_EXPONENT = 2.32;
/** The cross-fade runs from 82 % to 99 % of the time. */
const FADE_START = 0.82;
const FADE_LENGTH = 0.17;
/** The box starts this far below its place, in px, and at this scale. */
const START_DROP_PX = 26;
const START_SCALE = 0.17;

export interface IntroFrame {
  /** Progress in time, 0 … 1; the frame at 1 is the last. */
  progress: number;
  frame: number;
  /** The sprite layer's background position, in percent. */
  backgroundX: number;
  backgroundY: number;
  spriteOpacity: number;
  stillOpacity: number;
  /** The picture box's offset downwards in px, and its scale. */
  dropPx: number;
  scale: number;
}

const clamp01 = (value: number) => Math.min(1, Math.max(0, value));

/** The intro's state `elapsedMs` after its start (clamped to the intro's length). */
export function introFrame(elapsedMs: number): IntroFrame {
  const progress = clamp01(elapsedMs / INTRO_DURATION_MS);
  const eased = 1 - Math.pow(1 - progress, EASING_EXPONENT);
  const frame = (START_FRAME + Math.round(FRAMES_TURNED * eased)) % SPRITE_FRAMES;
  const fade = clamp01((progress - FADE_START) / FADE_LENGTH);
  return {
    progress,
    frame,
    backgroundX: (frame % SPRITE_COLUMNS) * (100 / (SPRITE_COLUMNS - 1)),
    backgroundY: Math.floor(frame / SPRITE_COLUMNS) * (100 / (SPRITE_ROWS - 1)),
    spriteOpacity: 1 - fade,
    stillOpacity: fade,
    dropPx: START_DROP_PX * (1 - eased),
    scale: START_SCALE + (1 - START_SCALE) * eased,
  };
}
