import { describe, expect, it } from "vitest";
import { bandThumbOffset, bandValueAt, bandValueForKey } from "./bandControl";

describe("a band's slider", () => {
  // A 112 px track with a 15 px thumb: centres from 7.5 px (+20) to 104.5 px (−20).
  it.each([
    [7.5, 20],
    [0, 20],
    [56, 0],
    [104.5, -20],
    [112, -20],
    [-30, 20],
    [200, -20],
    [56 - 97 / 40, 1],
  ])("puts the value under a pointer %d px below the top at %d dB", (y, value) => {
    expect(bandValueAt(y, 112, 15)).toBe(value);
  });

  it("places the thumb by its value, clamped", () => {
    expect([20, 0, -20, 30].map(bandThumbOffset)).toEqual([0, 0.5, 1, 0]);
  });

  it.each([
    ["ArrowUp", 3, 4],
    ["ArrowRight", 20, 20],
    ["ArrowDown", 3, 2],
    ["ArrowLeft", -20, -20],
    ["PageUp", 18, 20],
    ["PageDown", 0, -4],
    ["Home", 5, -20],
    ["End", 5, 20],
    ["Enter", 5, undefined],
  ])("on %s at %d gives %s", (key, value, next) => {
    expect(bandValueForKey(key, value)).toBe(next);
  });
});
