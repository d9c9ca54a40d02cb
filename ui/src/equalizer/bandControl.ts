// The rules of a band's vertical slider, without DOM: where the pointer puts the value, and what
// each key does. The slider's geometry is the page's own (BandSlider), the same in every engine.

import { BAND_MAX_DB, BAND_MIN_DB } from "./equalizer";

const clampBand = (value: number) => Math.min(BAND_MAX_DB, Math.max(BAND_MIN_DB, value));

/**
 * The value under a pointer `y` pixels below the top of a track `height` pixels high, whose thumb
 * is `thumb` pixels: the thumb's centre runs from half a thumb below the top (+20 dB) to half a
 * thumb above the bottom (−20 dB); whole dB, clamped to the range.
 */
export function bandValueAt(y: number, height: number, thumb: number): number {
  const travel = height - thumb;
  if (travel <= 0) return 0;
  const fromTop = (y - thumb / 2) / travel;
  return clampBand(Math.round(BAND_MAX_DB - fromTop * (BAND_MAX_DB - BAND_MIN_DB)));
}

/** The thumb's top edge as a fraction of the thumb's travel (0 at +20 dB, 1 at −20 dB). */
export function bandThumbOffset(value: number): number {
  return (BAND_MAX_DB - clampBand(value)) / (BAND_MAX_DB - BAND_MIN_DB);
}

/** Page step of the keys Page Up and Page Down: a tenth of the range. */
const PAGE_STEP = (BAND_MAX_DB - BAND_MIN_DB) / 10;

/** The value a key press gives, as a vertical range input steps; undefined for other keys. */
export function bandValueForKey(key: string, value: number): number | undefined {
  switch (key) {
    case "ArrowUp":
    case "ArrowRight":
      return clampBand(value + 1);
    case "ArrowDown":
    case "ArrowLeft":
      return clampBand(value - 1);
    case "PageUp":
      return clampBand(value + PAGE_STEP);
    case "PageDown":
      return clampBand(value - PAGE_STEP);
    case "Home":
      return BAND_MIN_DB;
    case "End":
      return BAND_MAX_DB;
    default:
      return undefined;
  }
}
