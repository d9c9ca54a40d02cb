import { describe, expect, it } from "vitest";
import { DialModel, type DialReading, type WheelInput } from "./dialModel";

/** A model whose changes wait until the test settles them, oldest first. */
function setup() {
  const sent: number[] = [];
  const settlers: (() => void)[] = [];
  let redraws = 0;
  const model = new DialModel(
    (volume) => {
      sent.push(volume);
      return new Promise<void>((resolve) => settlers.push(resolve));
    },
    () => redraws++,
  );
  const settle = async (index: number) => {
    settlers[index]();
    await Promise.resolve();
    await Promise.resolve();
  };
  return { model, sent, settle, redraws: () => redraws };
}

const at = (reported: number | null, enabled = reported !== null): DialReading => ({ reported, enabled });

const wheel = (deltaY: number, extra: Partial<WheelInput> = {}): WheelInput => ({
  deltaX: 0,
  deltaY,
  deltaMode: 0,
  wheelDeltaY: 0,
  timeStamp: 1000,
  ctrlKey: false,
  shiftKey: false,
  inside: true,
  ...extra,
});

describe("sending a value", () => {
  it("shows it at once and the reported volume again once it settled", async () => {
    const { model, sent, settle, redraws } = setup();
    model.send(42, 40);
    expect(sent).toEqual([42]);
    expect(model.shown(40)).toBe(42);
    expect(redraws()).toBe(1);
    await settle(0);
    expect(model.shown(41)).toBe(41);
    expect(model.pending).toBeNull();
    expect(redraws()).toBe(2);
  });

  it.each<[string, number[], number, number[]]>([
    ["the reported volume", [40], 40, []],
    ["the pending value", [42, 42], 40, [42]],
    ["100, when above 100 is asked at 100", [101, 150], 100, []],
    ["0, when below 0 is asked at 0", [-5], 0, []],
  ])("sends no value equal to %s", (_, values, reported, expected) => {
    const { model, sent } = setup();
    for (const value of values) model.send(value, reported);
    expect(sent).toEqual(expected);
  });

  it("clamps what it sends", () => {
    const { model, sent } = setup();
    model.send(-5, 40);
    model.send(130, 40);
    expect(sent).toEqual([0, 100]);
  });

  it("lets only the newest change clear the override", async () => {
    const { model, sent, settle } = setup();
    model.send(42, 40);
    model.send(44, 40);
    await settle(0); // the answer to 42
    expect(model.shown(42)).toBe(44);
    await settle(1);
    expect(model.shown(44)).toBe(44);
    expect(model.override).toBeNull();
    expect(sent).toEqual([42, 44]);
  });
});

describe("the wheel", () => {
  it("steps from the pending value and keeps the rest", () => {
    const { model, sent } = setup();
    expect(model.wheelMoved(wheel(150), at(40))).toBe(true);
    expect(model.wheelMoved(wheel(50, { timeStamp: 1100 }), at(40))).toBe(true);
    expect(sent).toEqual([38, 36]);
  });

  it.each<[string, Partial<WheelInput>, DialReading]>([
    ["the dial is disabled", {}, at(40, false)],
    ["no volume is known", {}, at(null, true)],
    ["Ctrl is held", { ctrlKey: true }, at(40)],
    ["Shift is held", { shiftKey: true }, at(40)],
    ["the pointer is outside the face", { inside: false }, at(40)],
    ["the movement is mostly horizontal", { deltaX: 120 }, at(40)],
  ])("is left alone when %s", (_, extra, reading) => {
    const { model, sent } = setup();
    expect(model.wheelMoved(wheel(100, extra), reading)).toBe(false);
    expect(sent).toEqual([]);
    expect(model.wheel.remainder).toBe(0);
  });

  it("takes a movement too small for a step, so the page does not scroll", () => {
    const { model, sent } = setup();
    expect(model.wheelMoved(wheel(30), at(40))).toBe(true);
    expect(sent).toEqual([]);
  });
});

describe("the pointer", () => {
  it("a press on the ring sets its value; a press elsewhere starts nothing", () => {
    const { model, sent } = setup();
    expect(model.pressed({ angle: 0, radius: 0.3 }, at(40))).toBe(false);
    expect(model.pressed({ angle: 150, radius: 0.45 }, at(40))).toBe(false);
    expect(model.pressed({ angle: 0, radius: 0.45 }, at(40, false))).toBe(false);
    expect(model.pressed({ angle: 0, radius: 0.45 }, at(40))).toBe(true);
    expect(sent).toEqual([50]);
  });

  it("a drag past 100 into the gap and round to the far side does not jump to 0", () => {
    const { model, sent } = setup();
    model.pressed({ angle: 130, radius: 0.45 }, at(40));
    for (const angle of [135, 140, 150, 170, -170, -150, -140]) model.moved({ angle, radius: 0.45 }, at(40));
    model.moved({ angle: 0, radius: 0.2 }, at(40)); // too near the centre
    model.moved({ angle: 60, radius: 0.9 }, at(40)); // far out is followed
    expect(sent).toEqual([96, 98, 100, 71]);
    model.captureLost();
    model.pressed({ angle: -140, radius: 0.45 }, at(40));
    expect(sent.at(-1)).toBe(0);
  });
});

describe("the keys", () => {
  it.each<[string, number, number[]]>([
    ["ArrowUp", 40, [41]],
    ["ArrowRight", 40, [41]],
    ["ArrowDown", 40, [39]],
    ["ArrowLeft", 40, [39]],
    ["ArrowUp", 100, []],
    ["ArrowDown", 0, []],
  ])("%s at %d sends %j", (key, reported, expected) => {
    const { model, sent } = setup();
    expect(model.keyPressed(key, at(reported))).toBe(true);
    expect(sent).toEqual(expected);
  });

  it("steps from the pending value and leaves other keys and a disabled dial alone", () => {
    const { model, sent } = setup();
    model.keyPressed("ArrowUp", at(40));
    model.keyPressed("ArrowUp", at(40));
    expect(model.keyPressed("PageUp", at(40))).toBe(false);
    expect(model.keyPressed("ArrowUp", at(40, false))).toBe(false);
    expect(sent).toEqual([41, 42]);
  });
});
