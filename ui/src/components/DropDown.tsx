// A drop-down list drawn by the page in its theme, in place of a select, whose open menu the engine
// draws in the desktop's look. It answers the keyboard as a select does (dropDownKeys.ts) and the
// pointer too: a press opens or closes the list, a release over an option chooses it (so a press,
// a drag and a release choose as well as two clicks), and a press anywhere else closes the list and
// goes no further. The focus stays on the button while the list is open; the list is in the top
// layer, so no panel or dialog clips it, follows its button when the window is resized, and closes
// when the focus moves elsewhere in the page or a scroll moves its button.

import { useEffect, useId, useLayoutEffect, useRef, useState } from "preact/hooks";
import { closedDropDown, dropDownKey, type DropDownState } from "./dropDownKeys";
import "./DropDown.css";

export interface DropDownOption {
  value: string;
  label: string;
}

export interface DropDownProps {
  options: readonly DropDownOption[];
  /** The chosen option's value. */
  value: string;
  /** Called with an option's value when the user chooses another option. */
  onChange(value: string): void;
  /** The list's accessible name, or the id of the element that names it. */
  label?: string;
  labelledBy?: string;
  disabled?: boolean;
  testId?: string;
}

/** Swallows the click that follows a press, wherever it lands; a later press ends the wait (the
 * listeners outlive the list, which closes before the click comes). */
function swallowNextClick() {
  const swallow = (event: MouseEvent) => {
    event.preventDefault();
    event.stopPropagation();
    done();
  };
  const done = () => {
    document.removeEventListener("click", swallow, true);
    document.removeEventListener("pointerdown", done, true);
  };
  document.addEventListener("click", swallow, true);
  document.addEventListener("pointerdown", done, true);
}

/** Room kept between the list and the window's edges. */
const EDGE_PX = 8;
const GAP_PX = 4;

export function DropDown(props: DropDownProps) {
  const { options, value, disabled } = props;
  const id = useId();
  const [state, setState] = useState<DropDownState>(closedDropDown);
  const current = useRef(state);
  current.current = state;
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const selected = Math.max(
    0,
    options.findIndex((option) => option.value === value),
  );
  const labels = options.map((option) => option.label);

  const closeList = () => setState(closedDropDown);
  const choose = (index: number | null) => {
    if (index !== null && options[index] && options[index].value !== value) props.onChange(options[index].value);
  };
  const chooseAndClose = (index: number) => {
    closeList();
    choose(index);
  };
  const toggle = () => {
    if (disabled) return;
    setState((now) => (now.open ? closedDropDown : { ...closedDropDown, open: true, highlighted: selected }));
  };

  // A disabled list never stays open.
  useEffect(() => {
    if (disabled && current.current.open) closeList();
  }, [disabled]);

  // Placed under the button, or over it where the window has more room above; as wide as the
  // button at least, scrolling within the room it has. Placed again when the window is resized.
  const placedAt = useRef({ x: 0, y: 0 });
  const place = () => {
    const element = list.current;
    const anchor = button.current;
    if (!element || !anchor) return;
    const box = anchor.getBoundingClientRect();
    placedAt.current = { x: box.left, y: box.top };
    element.style.maxHeight = "";
    element.style.minWidth = `${box.width}px`;
    const height = element.scrollHeight + (element.offsetHeight - element.clientHeight);
    const below = innerHeight - box.bottom - GAP_PX - EDGE_PX;
    const above = box.top - GAP_PX - EDGE_PX;
    const downwards = height <= below || below >= above;
    const room = Math.max(0, downwards ? below : above);
    element.style.maxHeight = `${room}px`;
    element.style.top = `${downwards ? box.bottom + GAP_PX : box.top - GAP_PX - Math.min(height, room)}px`;
    const width = element.offsetWidth;
    element.style.left = `${Math.max(EDGE_PX, Math.min(box.left, innerWidth - EDGE_PX - width))}px`;
  };
  useLayoutEffect(() => {
    const element = list.current;
    if (!state.open || !element) return;
    if (typeof element.showPopover === "function" && !element.matches(":popover-open")) element.showPopover();
    place();
  }, [state.open]);

  // The highlighted option stays in view inside the list (the list alone scrolls).
  useLayoutEffect(() => {
    const element = list.current;
    const option = element?.children[state.highlighted] as HTMLElement | undefined;
    if (!state.open || !element || !option) return;
    if (option.offsetTop < element.scrollTop) element.scrollTop = option.offsetTop;
    else if (option.offsetTop + option.offsetHeight > element.scrollTop + element.clientHeight)
      element.scrollTop = option.offsetTop + option.offsetHeight - element.clientHeight;
  }, [state.open, state.highlighted]);

  // While open: a press elsewhere closes the list and is swallowed with its click, as the engine's
  // own menu takes it; a scroll behind the list that moved its button closes it (a scroll event
  // comes a frame late, so one from before the opening may still arrive). A layout effect: the
  // listeners are there from the drawing that opens the list.
  useLayoutEffect(() => {
    if (!state.open) return;
    const inside = (target: EventTarget | null) =>
      target instanceof Node && (button.current?.contains(target) || list.current?.contains(target));
    const press = (event: PointerEvent) => {
      if (inside(event.target)) return;
      event.preventDefault();
      event.stopPropagation();
      swallowNextClick();
      closeList();
    };
    const scroll = (event: Event) => {
      const box = button.current?.getBoundingClientRect();
      const moved = !box || box.left !== placedAt.current.x || box.top !== placedAt.current.y;
      if (event.target !== list.current && moved) closeList();
    };
    document.addEventListener("pointerdown", press, true);
    document.addEventListener("scroll", scroll, true);
    addEventListener("resize", place);
    return () => {
      document.removeEventListener("pointerdown", press, true);
      document.removeEventListener("scroll", scroll, true);
      removeEventListener("resize", place);
    };
  }, [state.open]);

  // A press that the button handled is not handled again by its click; a click without a press
  // (assistive technology) opens or closes the list.
  const pressed = useRef(false);
  // Likewise a release on an option that chose it.
  const released = useRef(false);
  const shown = options[selected]?.label ?? "";
  return (
    <>
      <button
        ref={button}
        type="button"
        class="drop-down"
        role="combobox"
        aria-haspopup="listbox"
        aria-expanded={state.open ? "true" : "false"}
        aria-controls={`${id}-list`}
        aria-activedescendant={state.open ? `${id}-${state.highlighted}` : undefined}
        aria-label={props.label}
        aria-labelledby={props.labelledBy}
        disabled={disabled}
        data-testid={props.testId}
        onPointerDown={(event) => {
          if (!event.isPrimary || event.button !== 0) return;
          event.preventDefault(); // the button keeps (or takes) the focus, the text stays unselected
          button.current?.focus();
          pressed.current = true;
          toggle();
        }}
        onClick={() => {
          if (pressed.current) pressed.current = false;
          else toggle();
        }}
        onKeyDown={(event) => {
          const outcome = dropDownKey(current.current, event, selected, labels);
          if (outcome.handled) {
            event.preventDefault();
            event.stopPropagation(); // an Escape that closes the list closes nothing else
          }
          setState(outcome.state);
          choose(outcome.choose);
        }}
        onBlur={() => {
          // The focus moved elsewhere in the page; the whole window losing it leaves the list open
          // for the user's return (the button keeps the page's focus).
          if (current.current.open && document.hasFocus()) closeList();
        }}
      >
        <span>{shown}</span>
      </button>
      {state.open && (
        <ul
          ref={list}
          id={`${id}-list`}
          class="drop-down-list"
          role="listbox"
          aria-label={props.label}
          aria-labelledby={props.labelledBy}
          data-testid={props.testId && `${props.testId}-list`}
          {...{ popover: "manual" }}
          // The focus stays on the button.
          onPointerDown={(event) => event.preventDefault()}
          onMouseDown={(event) => event.preventDefault()}
        >
          {options.map((option, index) => (
            <li
              key={option.value}
              id={`${id}-${index}`}
              role="option"
              aria-selected={index === selected ? "true" : "false"}
              data-highlighted={index === state.highlighted ? "true" : undefined}
              onPointerMove={() => {
                if (current.current.highlighted !== index) setState({ ...current.current, highlighted: index });
              }}
              onPointerUp={(event) => {
                if (!event.isPrimary || event.button !== 0) return;
                released.current = true;
                chooseAndClose(index);
              }}
              onClick={() => {
                if (released.current) released.current = false;
                else chooseAndClose(index);
              }}
            >
              {option.label}
            </li>
          ))}
        </ul>
      )}
    </>
  );
}
