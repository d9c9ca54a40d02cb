import { describe, expect, it } from "vitest";
import { bandCaption, bandFrequencies, bandValueText, equalizerCurvePath, sameEqualizer } from "./equalizer";

describe("band texts", () => {
  it("captions the frequencies in Hz below 1 kHz and in kHz from there", () => {
    expect(bandFrequencies.map(bandCaption)).toEqual(["30", "60", "120", "250", "500", "1к", "2к", "4к", "8к", "16к"]);
  });

  it.each([
    [5, "+5"],
    [0, "0"],
    [-20, "-20"],
  ])("shows a gain of %i as %s", (value, text) => expect(bandValueText(value)).toBe(text));
});

describe("sameEqualizer", () => {
  const eq = (enabled: boolean, bands: number[]) => ({ enabled, bands });
  it.each([
    [eq(true, [1, 2]), eq(true, [1, 2]), true],
    [eq(true, [1, 2]), eq(false, [1, 2]), false],
    [eq(true, [1, 2]), eq(true, [2, 1]), false],
    [eq(true, [1, 2]), eq(true, [1, 2, 0]), false],
    [eq(true, [1, 2, 0]), eq(true, [1, 2]), false],
  ])("compares %j with %j: %s", (a, b, same) => expect(sameEqualizer(a, b)).toBe(same));
});

describe("equalizerCurvePath", () => {
  it("draws a flat equalizer along the 0 dB line", () => {
    const path = equalizerCurvePath([0, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
    expect(path.startsWith("M .5 20 C 0.79 20 1.21 20 1.5 20 C 1.79 20 2.21 20 2.5 20 C ")).toBe(true);
    expect(path.endsWith(" C 8.79 20 9.21 20 9.5 20")).toBe(true);
    expect(path.match(/ C /g)).toHaveLength(9);
  });

  it("puts +20 dB at the top, −20 dB at the bottom, each control point at its own end's height", () => {
    const path = equalizerCurvePath([20, -20, 3, 0, 0, 0, 0, 0, 0, -5]);
    expect(path.startsWith("M .5 0 C 0.79 0 1.21 40 1.5 40 C 1.79 40 2.21 17 2.5 17 C 2.79 17 3.21 20 3.5 20")).toBe(
      true,
    );
    expect(path.endsWith("C 8.79 20 9.21 25 9.5 25")).toBe(true);
  });
});
