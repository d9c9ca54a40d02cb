// The volume dial's geometry and input arithmetic, with no DOM: the tick layout of the drawing,
// pointer positions to volume values, wheel movement to volume steps, and arrow keys.
//
// Angles are in degrees, 0 at 12 o'clock and positive clockwise. Value v sits at −140 + 2.8 × v, so
// 0 is at −140°, 50 at the top and 100 at +140°; the 80° gap at the bottom carries no ticks.

export const VOLUME_MIN = 0;
export const VOLUME_MAX = 100;

/** The drawing's view box is VIEW_SIZE × VIEW_SIZE with its centre at (VIEW_CENTRE, VIEW_CENTRE). */
export const VIEW_SIZE = 420;
export const VIEW_CENTRE = 210;

const ANGLE_OF_ZERO_DEG = -140;
const DEG_PER_VALUE = 2.8;
/** The same in tenths of a degree, so that integer values give exact angles (−100.8, not −100.80000000000001). */
const TENTHS_OF_ZERO = -1400;
const TENTHS_PER_VALUE = 28;

/** A press starts a drag only on the ring of ticks: this far from the centre, in dial widths… */
const PRESS_MIN_RADIUS = 0.33;
const PRESS_MAX_RADIUS = 0.51;
/** …and at most this far from the top. */
const PRESS_MAX_ANGLE_DEG = 145;
/** A drag follows the pointer at any angle, but not closer to the centre than this. */
const DRAG_MIN_RADIUS = PRESS_MIN_RADIUS;
/** A drag value this far from the last one came across the bottom gap and is ignored. */
const DRAG_MAX_JUMP = 60;

/** Wheel movement in pixels per volume step, and the volume change of one step. */
const WHEEL_PIXELS_PER_STEP = 100;
const WHEEL_VOLUME_PER_STEP = 2;
/** Wheel movement older than this (by the events' time stamps) is forgotten. */
const WHEEL_RESET_MS = 250;
const WHEEL_PIXELS_PER_LINE = 100 / 3;
const WHEEL_PIXELS_PER_PAGE = 100;
/** WheelEvent.deltaMode values. */
const DOM_DELTA_LINE = 1;
const DOM_DELTA_PAGE = 2;

export function clampVolume(value: number): number {
  return Math.min(VOLUME_MAX, Math.max(VOLUME_MIN, value));
}

/** The rotation of tick v, and of the knob at value v, about the drawing's centre. */
export function valueAngle(value: number): number {
  return (TENTHS_OF_ZERO + TENTHS_PER_VALUE * value) / 10;
}

export interface Tick {
  value: number;
  angle: number;
  /** Stroke length downwards from (VIEW_CENTRE, TICK_TOP), in view-box units. */
  length: number;
  strokeWidth: number;
}

export const TICK_TOP = 6;
export const KNOB_CENTRE_Y = 12;
export const KNOB_RADIUS = 8;

/** One tick per value 0 … 100; every tenth is long and thick. */
export const TICKS: readonly Tick[] = Array.from({ length: VOLUME_MAX + 1 }, (_, value) => {
  const major = value % 10 === 0;
  return { value, angle: valueAngle(value), length: major ? 17 : 9, strokeWidth: major ? 2.4 : 1.5 };
});

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Polar {
  /** −180 … 180, 0 at 12 o'clock, positive clockwise. */
  angle: number;
  /** Distance from the box's centre in box widths. */
  radius: number;
}

/** Where a client point lies relative to the centre of `box`. */
export function polarOf(box: Box, x: number, y: number): Polar {
  const dx = x - (box.left + box.width / 2);
  const dy = box.top + box.height / 2 - y; // upward positive
  return {
    angle: (Math.atan2(dx, dy) * 180) / Math.PI,
    radius: box.width > 0 ? Math.hypot(dx, dy) / box.width : Number.POSITIVE_INFINITY,
  };
}

/** Whether a press at `point` may start a drag: only on the ring of ticks. */
export function pressStartsDrag(point: Polar): boolean {
  return (
    point.radius >= PRESS_MIN_RADIUS &&
    point.radius <= PRESS_MAX_RADIUS &&
    Math.abs(point.angle) <= PRESS_MAX_ANGLE_DEG
  );
}

/** Whether a move of a running drag is followed: anywhere but near the centre. */
export function moveIsFollowed(point: Polar): boolean {
  return point.radius >= DRAG_MIN_RADIUS;
}

/** The volume value at an angle, clamped to the ends of the scale. */
export function angleToValue(angle: number): number {
  return clampVolume(Math.round((angle - ANGLE_OF_ZERO_DEG) / DEG_PER_VALUE));
}

/**
 * The value a drag should send for a pointer value, given the last value it took (null at the
 * press), or null when it sends nothing: the value is unchanged, or it lies so far from the last
 * one that the pointer must have crossed the bottom gap.
 */
export function dragValue(last: number | null, value: number): number | null {
  if (last === null) return value;
  if (Math.abs(last - value) > DRAG_MAX_JUMP) return null;
  return value === last ? null : value;
}

/** Whether a client point lies inside the circle inscribed in `box`. */
export function insideInscribedCircle(box: Box, x: number, y: number): boolean {
  const rx = box.width / 2;
  const ry = box.height / 2;
  if (rx <= 0 || ry <= 0) return false;
  const r = Math.min(rx, ry);
  return Math.hypot(x - (box.left + rx), y - (box.top + ry)) <= r;
}

/** What a mouse's wheel notch reports as its legacy `wheelDeltaY`. */
const WHEEL_DELTA_PER_NOTCH = 120;

/**
 * A wheel event's vertical movement in pixels: lines count 100/3 pixels each, pages 100. Whole
 * notches of a mouse wheel count at least 100 pixels each, whatever fewer pixels the engine made
 * of them (WebKitGTK reports one notch as about 68 pixels in pixel mode): an event whose legacy
 * `wheelDeltaY` is a non-zero multiple of 120 is that many notches. An event that already moves
 * 100 pixels or more per notch counts by its pixels (chromium reports ±120 with every event).
 */
export function wheelPixels(deltaY: number, deltaMode: number, wheelDeltaY = 0): number {
  let pixels = deltaY;
  if (deltaMode === DOM_DELTA_LINE) pixels = deltaY * WHEEL_PIXELS_PER_LINE;
  if (deltaMode === DOM_DELTA_PAGE) pixels = deltaY * WHEEL_PIXELS_PER_PAGE;
  const notches = Math.abs(wheelDeltaY) / WHEEL_DELTA_PER_NOTCH;
  if (pixels !== 0 && Number.isInteger(notches) && notches > 0 && Math.abs(pixels) < notches * WHEEL_PIXELS_PER_STEP) {
    return Math.sign(pixels) * notches * WHEEL_PIXELS_PER_STEP;
  }
  return pixels;
}

export interface WheelRemainder {
  /** Pixels not yet turned into steps; downward positive. */
  remainder: number;
  /** Time stamp of the last event counted, in ms. */
  time: number;
}

export const WHEEL_START: WheelRemainder = { remainder: 0, time: 0 };

/**
 * Counts one wheel movement of `pixels` at `time`. Returns the new remainder and the volume change
 * it makes (0 until a whole step has gathered): −2 per 100 pixels down, +2 per 100 pixels up.
 * Movement older than 250 ms, or against the direction gathered so far, starts afresh.
 */
export function countWheel(
  state: WheelRemainder,
  pixels: number,
  time: number,
): { state: WheelRemainder; volumeChange: number } {
  let remainder = state.remainder;
  if (time - state.time > WHEEL_RESET_MS || (remainder !== 0 && Math.sign(remainder) !== Math.sign(pixels))) {
    remainder = 0;
  }
  remainder += pixels;
  const steps = Math.trunc(remainder / WHEEL_PIXELS_PER_STEP);
  remainder -= steps * WHEEL_PIXELS_PER_STEP;
  // `|| 0` turns −0 (no steps, downward) into 0.
  return { state: { remainder, time }, volumeChange: -WHEEL_VOLUME_PER_STEP * steps || 0 };
}

/** Whether a wheel event is mostly vertical and moves at all, so the dial takes it. */
export function wheelIsVertical(deltaX: number, deltaY: number): boolean {
  return deltaY !== 0 && Math.abs(deltaX) <= Math.abs(deltaY);
}

/** The volume change of a key on the focused dial: ±1 for the arrow keys, 0 for any other key. */
export function keyVolumeChange(key: string): number {
  switch (key) {
    case "ArrowUp":
    case "ArrowRight":
      return 1;
    case "ArrowDown":
    case "ArrowLeft":
      return -1;
    default:
      return 0;
  }
}
