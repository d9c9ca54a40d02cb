import { describe, expect, it } from "vitest";
import { createStateCell } from "./stateCell";

describe("createStateCell", () => {
  it("replaces the state object at every change and tells every listener", () => {
    const cell = createStateCell({ a: 1, b: "x" });
    const first = cell.get();
    const seen: unknown[] = [];
    cell.subscribe(() => seen.push(cell.get()));
    cell.publish({ a: 2 });
    expect(first).toEqual({ a: 1, b: "x" });
    expect(seen).toEqual([{ a: 2, b: "x" }]);
  });

  it("subscribe returns what removes exactly its listener, even one added twice", () => {
    const cell = createStateCell({ n: 0 });
    const counts = { twice: 0, other: 0 };
    const listener = () => counts.twice++;
    const removeFirst = cell.subscribe(listener);
    cell.subscribe(listener);
    const removeOther = cell.subscribe(() => counts.other++);
    removeFirst();
    cell.publish({ n: 1 });
    expect(counts).toEqual({ twice: 1, other: 1 });
    removeOther();
    removeOther();
    cell.publish({ n: 2 });
    expect(counts).toEqual({ twice: 2, other: 1 });
  });
});
