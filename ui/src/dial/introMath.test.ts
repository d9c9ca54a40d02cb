import { describe, expect, it } from "vitest";
import { INTRO_DURATION_MS, introFrame } from "./introMath";

describe("the intro's frames", () => {
  it("starts small and low on frame 36 with the sprite alone", () => {
    expect(introFrame(0)).toMatchObject({ progress: 0, frame: 36, spriteOpacity: 1, stillOpacity: 0, dropPx: 26 });
    expect(introFrame(0).scale).toBeCloseTo(0.17, 9);
    // Frame 36 is column 0, row 4 of the sheet.
    expect(introFrame(0).backgroundX).toBe(0);
    expect(introFrame(0).backgroundY).toBeCloseTo(400 / 7, 9);
  });

  it("ends in place on frame 0 with the still picture alone", () => {
    expect(introFrame(INTRO_DURATION_MS)).toEqual({
      progress: 1,
      frame: 0,
      backgroundX: 0,
      backgroundY: 0,
      spriteOpacity: 0,
      stillOpacity: 1,
      dropPx: 0,
      scale: 1,
    });
    expect(introFrame(INTRO_DURATION_MS + 500).progress).toBe(1);
    expect(introFrame(-20).frame).toBe(36);
  });

  it("cross-fades from 82 % to 99 % of the time", () => {
    expect(introFrame(0.82 * INTRO_DURATION_MS).stillOpacity).toBeCloseTo(0, 9);
    expect(introFrame(0.905 * INTRO_DURATION_MS).stillOpacity).toBeCloseTo(0.5, 6);
    expect(introFrame(0.99 * INTRO_DURATION_MS)).toMatchObject({ stillOpacity: 1, spriteOpacity: 0 });
  });

  it("turns forward through every sheet position, one and a half turns in all", () => {
    let turned = 0;
    let last = introFrame(0).frame;
    for (let t = 1; t <= INTRO_DURATION_MS; t++) {
      const { frame, backgroundX, backgroundY } = introFrame(t);
      turned += (frame - last + 72) % 72;
      last = frame;
      expect(backgroundX).toBeCloseTo((frame % 9) * 12.5, 9);
      expect(backgroundY).toBeCloseTo(Math.floor(frame / 9) * (100 / 7), 9);
    }
    expect(turned).toBe(108);
  });
});
