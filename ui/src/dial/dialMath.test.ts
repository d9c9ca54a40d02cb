import { describe, expect, it } from "vitest";
import {
  TICKS,
  angleToValue,
  countWheel,
  dragValue,
  insideInscribedCircle,
  polarOf,
  pressStartsDrag,
  wheelPixels,
  type WheelRemainder,
} from "./dialMath";

const box = { left: 100, top: 50, width: 400, height: 400 }; // centre (300, 250)

/** The client point at `radius` dial widths from the centre of `box`, `angle` degrees from the top. */
function pointAt(angle: number, radius: number): [number, number] {
  const rad = (angle * Math.PI) / 180;
  return [300 + Math.sin(rad) * radius * 400, 250 - Math.cos(rad) * radius * 400];
}

describe("dial geometry", () => {
  it("lays out 101 ticks from −140° to +140°, every tenth long and thick", () => {
    expect(TICKS).toHaveLength(101);
    expect([TICKS[0].angle, TICKS[50].angle, TICKS[100].angle]).toEqual([-140, 0, 140]);
    expect(TICKS.filter((t) => t.length === 17 && t.strokeWidth === 2.4).map((t) => t.value)).toEqual([
      0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100,
    ]);
    expect(TICKS[37]).toMatchObject({ length: 9, strokeWidth: 1.5 });
  });

  it.each([
    [0, 0.45],
    [90, 0.4],
    [-90, 0.4],
    [180, 0.34],
    [-140, 0.5],
  ])("measures a point at %d° and %f widths", (angle, radius) => {
    const [x, y] = pointAt(angle, radius);
    const polar = polarOf(box, x, y);
    expect(Math.abs(polar.angle)).toBeCloseTo(Math.abs(angle), 6); // ±180 are one direction
    if (Math.abs(angle) !== 180) expect(polar.angle).toBeCloseTo(angle, 6);
    expect(polar.radius).toBeCloseTo(radius, 6);
  });

  it.each([
    ["on the ring at the top", 0, 0.45, true],
    ["on the ring at 145°", 145, 0.45, true],
    ["just past 145°", 146, 0.45, false],
    ["at the inner edge", 30, 0.33, true],
    ["inside the ring", 30, 0.32, false],
    ["at the outer edge", -30, 0.51, true],
    ["outside the ring", -30, 0.52, false],
  ])("a press %s starts a drag: %s", (_, angle, radius, starts) => {
    expect(pressStartsDrag({ angle, radius })).toBe(starts);
  });

  it.each([
    [0, 50],
    [-140, 0],
    [140, 100],
    [-160, 0],
    [179, 100],
    [-180, 0],
    [1.4, 51], // half a step rounds up
    [1.3, 50],
  ])("the angle %d° is the value %d", (angle, value) => expect(angleToValue(angle)).toBe(value));

  it.each<[number | null, number, number | null]>([
    [null, 37, 37], // the press
    [37, 37, null], // unchanged
    [37, 38, 38],
    [99, 100, 100],
    [100, 0, null], // across the bottom gap
    [95, 35, 35], // exactly 60 away is still followed
    [95, 34, null],
  ])("after %s the pointer value %d sends %s", (last, value, sent) => expect(dragValue(last, value)).toBe(sent));

  it("a point is inside the inscribed circle up to its edge", () => {
    expect(insideInscribedCircle(box, 300, 50)).toBe(true);
    expect(insideInscribedCircle(box, 105, 55)).toBe(false); // a corner of the square
    expect(insideInscribedCircle({ left: 0, top: 0, width: 0, height: 0 }, 0, 0)).toBe(false);
  });
});

describe("wheel steps", () => {
  it.each([
    [120, 0, 120],
    [3, 1, 100], // lines
    [-1, 2, -100], // pages
  ])("a delta of %d in mode %d is %d pixels", (delta, mode, pixels) =>
    expect(wheelPixels(delta, mode)).toBeCloseTo(pixels, 9),
  );

  it.each([
    [68, 0, -120, 100], // one notch as WebKitGTK reports it
    [-68, 0, 120, -100],
    [136, 0, -240, 200], // two notches in one event
    [3, 1, -120, 100], // a notch in lines
    [150, 0, -120, 150], // more pixels than one notch counts: the pixels as they are
    [150, 0, -180, 150], // not a whole notch
    [-250, 0, 240, -250],
    [50, 0, 0, 50], // no legacy delta
    [0, 0, -120, 0],
  ])("a delta of %d in mode %d with a legacy delta of %d is %d pixels", (delta, mode, legacy, pixels) =>
    expect(wheelPixels(delta, mode, legacy)).toBeCloseTo(pixels, 9),
  );

  /** Runs wheel events [pixels, time] from the start; returns the volume changes and what is left. */
  function turn(events: [number, number][]) {
    let state: WheelRemainder = { remainder: 0, time: 0 };
    const changes = events.map(([pixels, time]) => {
      const counted = countWheel(state, pixels, time);
      state = counted.state;
      return counted.volumeChange;
    });
    return { changes, remainder: state.remainder };
  }

  it.each<[string, [number, number][], number[], number]>([
    ["one notch down", [[100, 1000]], [-2], 0],
    ["one notch up", [[-100, 1000]], [2], 0],
    ["150 px down keeps 50", [[150, 1000]], [-2], 50],
    ["a further 50 within 250 ms makes a step", [[150, 1000], [50, 1200]], [-2, -2], 0],
    ["after 300 ms the 50 left are forgotten", [[150, 1000], [50, 1300]], [-2, 0], 50],
    ["upwards the 50 left are forgotten", [[150, 1000], [-50, 1100]], [-2, 0], -50],
    ["small movements gather", [[40, 1000], [40, 1050], [40, 1100]], [0, 0, -2], 20],
    ["a fast flick makes several steps", [[420, 1000]], [-8], 20],
  ])("%s", (_, events, changes, remainder) => {
    expect(turn(events)).toEqual({ changes, remainder });
  });
});
