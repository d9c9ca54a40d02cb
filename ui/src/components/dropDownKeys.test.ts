import { describe, expect, it } from "vitest";
import { closedDropDown, dropDownKey, typeAheadMatch, type DropDownState, type KeyPress } from "./dropDownKeys";

const labels = ["Мои пресеты", "Джаз", "Рок", "Речь", "Дискотека"];
const open = (highlighted: number): DropDownState => ({ ...closedDropDown, open: true, highlighted });

/** Presses keys one after another (10 ms apart unless given); gives the choices and the last state. */
function press(keys: (string | Partial<KeyPress>)[], selected = 1, state: DropDownState = closedDropDown) {
  const chosen: (number | null)[] = [];
  const handled: boolean[] = [];
  let time = 1000;
  for (const key of keys) {
    const event: KeyPress = typeof key === "string" ? { key, timeStamp: (time += 10) } : { timeStamp: (time += 10), key: "", ...key };
    time = event.timeStamp;
    const outcome = dropDownKey(state, event, selected, labels);
    state = outcome.state;
    chosen.push(outcome.choose);
    handled.push(outcome.handled);
    if (outcome.choose !== null) selected = outcome.choose;
  }
  return { chosen, handled, state, selected };
}

describe("the keys of a closed drop-down list", () => {
  it.each([
    ["ArrowDown", 2],
    ["ArrowRight", 2],
    ["ArrowUp", 0],
    ["ArrowLeft", 0],
    ["Home", 0],
    ["PageUp", 0],
    ["End", 4],
    ["PageDown", 4],
  ])("%s changes the choice at once", (key, choice) => {
    const { chosen, state, handled } = press([key]);
    expect(chosen).toEqual([choice]);
    expect(state.open).toBe(false);
    expect(handled).toEqual([true]);
  });

  it("stops at either end", () => {
    expect(press(["ArrowUp"], 0).chosen).toEqual([0]);
    expect(press(["ArrowDown"], 4).chosen).toEqual([4]);
  });

  it.each([[" "], ["Enter"], ["F4"], [{ key: "ArrowDown", altKey: true }], [{ key: "ArrowUp", altKey: true }]])(
    "%j opens the list on the choice, changing nothing",
    (key) => {
      const { chosen, state } = press([key], 3);
      expect(chosen).toEqual([null]);
      expect(state).toMatchObject({ open: true, highlighted: 3 });
    },
  );

  it("leaves Escape, Tab and keys with Ctrl to the page", () => {
    const { chosen, handled, state } = press(["Escape", "Tab", { key: "ArrowDown", ctrlKey: true }]);
    expect(chosen).toEqual([null, null, null]);
    expect(handled).toEqual([false, false, false]);
    expect(state.open).toBe(false);
  });
});

describe("the keys of an open drop-down list", () => {
  it("moves the highlight without choosing, then Enter or Space chooses it and closes", () => {
    for (const chooseKey of ["Enter", " ", { key: "ArrowUp", altKey: true }, "F4"]) {
      const { chosen, state, selected } = press(["ArrowDown", "ArrowDown", "ArrowUp", "End", "ArrowUp", chooseKey], 1, open(1));
      expect(chosen).toEqual([null, null, null, null, null, 3]);
      expect(state.open).toBe(false);
      expect(selected).toBe(3);
    }
  });

  it("closes on Escape without a change, and keeps the highlight within the list", () => {
    expect(press(["ArrowDown", "Escape"], 1, open(1))).toMatchObject({ chosen: [null, null], handled: [true, true], selected: 1 });
    expect(press(["Home", "ArrowUp"], 1, open(1)).state.highlighted).toBe(0);
    expect(press(["PageDown", "ArrowDown"], 1, open(1)).state.highlighted).toBe(4);
  });

  it("chooses the highlight on Tab and lets the focus move on", () => {
    const { chosen, handled, state } = press(["ArrowDown", "Tab"], 1, open(1));
    expect(chosen).toEqual([null, 2]);
    expect(handled).toEqual([true, false]);
    expect(state.open).toBe(false);
  });
});

describe("typing in a drop-down list", () => {
  it("chooses the next option that starts with the typed letters, closed or open", () => {
    expect(press(["р"]).chosen).toEqual([2]); // from "Джаз" on: "Рок"
    expect(press(["р", "е"]).chosen).toEqual([2, 3]); // "ре": "Речь"
    expect(press(["Р"], 2).chosen).toEqual([3]); // one letter again moves on
    expect(press(["р", "р", "р"], 1).chosen).toEqual([2, 3, 2]); // and round
    expect(press(["д"], 4).chosen).toEqual([1]); // round from the end
    const typed = press(["д", "и"], 0, open(0));
    expect(typed.chosen).toEqual([null, null]);
    expect(typed.state.highlighted).toBe(4);
  });

  it("starts a new search after a pause, and counts a blank as a letter only within a search", () => {
    const paused = press([{ key: "р", timeStamp: 2000 }, { key: "д", timeStamp: 3500 }]);
    expect(paused.chosen).toEqual([2, 4]); // "рд" names nothing; after the pause "д" does
    expect(press([" "], 1).state.open).toBe(true);
    expect(typeAheadMatch(["Мои пресеты", "Мой рок"], "мой ", 0)).toBe(1);
    expect(press(["ж"]).chosen).toEqual([null]);
  });
});
