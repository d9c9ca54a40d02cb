// The equalizer's bands as the page shows them: frequencies, captions, value texts and the drawn
// response curve.

import type { Equalizer } from "../device/records";

/** Centre frequency in Hz of each band, lowest first; band i of `Equalizer.bands` is bandFrequencies[i]. */
export const bandFrequencies = [30, 60, 120, 250, 500, 1000, 2000, 4000, 8000, 16000] as const;

export const BAND_COUNT = bandFrequencies.length;
export const BAND_MIN_DB = -20;
export const BAND_MAX_DB = 20;

export const flatBands = (): number[] => Array.from({ length: BAND_COUNT }, () => 0);

/** Equal switch and equal bands, element by element. */
export function sameEqualizer(a: Equalizer, b: Equalizer): boolean {
  return a.enabled === b.enabled && a.bands.length === b.bands.length && a.bands.every((band, i) => band === b.bands[i]);
}

/** The caption under a band: Hz below 1 kHz, else kHz followed by "к" (1000 → "1к"). */
export function bandCaption(frequency: number): string {
  return frequency >= 1000 ? `${frequency / 1000}к` : String(frequency);
}

/** A band's gain above its slider: "+3", "0", "-3" (the number's own minus sign). */
export function bandValueText(value: number): string {
  return value > 0 ? `+${value}` : String(value);
}

/**
 * The response curve as an SVG path in a 10 × 40 drawing (x: band i at i + 0.5; y: 0 is +20 dB, 40
 * is −20 dB). Each segment is a cubic to the next band whose control points sit 0.29 units inside
 * the ends at the ends' own heights, so the curve passes every band level horizontally.
 */
export function equalizerCurvePath(bands: readonly number[]): string {
  const y = (i: number) => BAND_MAX_DB - bands[i];
  let path = `M .5 ${y(0)}`;
  for (let i = 0; i + 1 < bands.length; i++) {
    path += ` C ${i + 0.79} ${y(i)} ${i + 1.21} ${y(i + 1)} ${i + 1.5} ${y(i + 1)}`;
  }
  return path;
}
