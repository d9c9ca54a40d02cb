// The round volume dial in the middle of the main window, drawn around the product picture: 101
// ticks and a knob that show and set the speakers' volume by pointer, wheel and keys, and below the
// picture a reading with the volume in percent and the speakers' mute button. Every change leaves
// through the store's `devices.change`; the dial's own state and its input rules are in DialModel.

import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { Icon } from "../components/Icon";
import { useDeviceState } from "../device/useDeviceState";
import { useStore } from "../store/useStore";
import { DialModel, type DialReading } from "./dialModel";
import { useKeyboardFocus } from "./useKeyboardFocus";
import {
  KNOB_CENTRE_Y,
  KNOB_RADIUS,
  TICKS,
  TICK_TOP,
  VIEW_CENTRE,
  VIEW_SIZE,
  VOLUME_MAX,
  VOLUME_MIN,
  insideInscribedCircle,
  polarOf,
  valueAngle,
} from "./dialMath";
import { ProductPicture } from "./ProductPicture";
import "./VolumeDial.css";

export interface VolumeDialProps {
  /** The black pictures instead of the white ones. */
  black: boolean;
  /** The picture's intro may play. */
  intro: boolean;
}

const rotation = (value: number) => `rotate(${valueAngle(value)} ${VIEW_CENTRE} ${VIEW_CENTRE})`;

export function VolumeDial({ black, intro }: VolumeDialProps) {
  const { devices } = useStore();
  const { audio } = useDeviceState();
  const [, setRedraws] = useState(0);
  const model = useMemo(
    () => new DialModel((volume) => devices.change("speakers", { volume }), () => setRedraws((n) => n + 1)),
    [devices],
  );
  const container = useRef<HTMLDivElement>(null);

  const speakers = audio?.speakers ?? null;
  const reported = speakers?.volume ?? null;
  const writable = speakers?.writable === true;
  const reading: DialReading = { reported, enabled: writable && reported !== null };
  const shown = model.shown(reported);
  const muted = speakers?.muted ?? null;
  // The wheel listener is attached once; it reads what the last drawing knew.
  const latest = useRef(reading);
  latest.current = reading;

  useEffect(() => {
    const element = container.current;
    if (!element) return;
    // Not passive: a wheel turn that the dial takes must not scroll the page.
    const onWheel = (event: WheelEvent) => {
      const inside = insideInscribedCircle(element.getBoundingClientRect(), event.clientX, event.clientY);
      const input = {
        deltaX: event.deltaX,
        deltaY: event.deltaY,
        deltaMode: event.deltaMode,
        wheelDeltaY: (event as WheelEvent & { wheelDeltaY?: number }).wheelDeltaY ?? 0,
        timeStamp: event.timeStamp,
        ctrlKey: event.ctrlKey,
        shiftKey: event.shiftKey,
        inside,
      };
      if (model.wheelMoved(input, latest.current)) event.preventDefault();
    };
    element.addEventListener("wheel", onWheel, { passive: false });
    return () => element.removeEventListener("wheel", onWheel);
  }, [model]);

  const onPointerDown = (event: PointerEvent) => {
    if (!event.isPrimary || event.button !== 0) return;
    const dial = event.currentTarget as SVGSVGElement;
    if (!model.pressed(polarOf(dial.getBoundingClientRect(), event.clientX, event.clientY), reading)) return;
    event.preventDefault();
    dial.setPointerCapture(event.pointerId);
    if (document.activeElement === dial) dial.blur();
  };

  const onPointerMove = (event: PointerEvent) => {
    const dial = event.currentTarget as SVGSVGElement;
    if (!dial.hasPointerCapture(event.pointerId)) return;
    model.moved(polarOf(dial.getBoundingClientRect(), event.clientX, event.clientY), reading);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (model.keyPressed(event.key, reading)) event.preventDefault();
  };
  const [keyboardFocus, focusHandlers] = useKeyboardFocus(
    (target) => target instanceof SVGSVGElement && target.classList.contains("dial"),
  );

  return (
    <div ref={container} class="volume-dial" data-testid="volume-dial" {...focusHandlers}>
      <ProductPicture black={black} intro={intro} />
      <svg
        class="dial"
        viewBox={`0 0 ${VIEW_SIZE} ${VIEW_SIZE}`}
        role="slider"
        aria-label="Громкость наушников"
        aria-valuemin={VOLUME_MIN}
        aria-valuemax={VOLUME_MAX}
        aria-valuenow={shown ?? undefined}
        aria-disabled={reading.enabled ? undefined : "true"}
        tabindex={reading.enabled ? 0 : undefined}
        data-muted={muted === true ? "true" : undefined}
        data-keyboard-focus={keyboardFocus && reading.enabled ? "true" : undefined}
        data-testid="dial"
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onLostPointerCapture={() => model.captureLost()}
        onKeyDown={onKeyDown}
      >
        {TICKS.map((tick) => (
          <line
            key={tick.value}
            class={shown !== null && tick.value <= shown ? "tick filled" : "tick"}
            x1={VIEW_CENTRE}
            y1={TICK_TOP}
            x2={VIEW_CENTRE}
            y2={TICK_TOP + tick.length}
            stroke-width={tick.strokeWidth}
            transform={rotation(tick.value)}
          />
        ))}
        {shown !== null && (
          <circle class="knob" cx={VIEW_CENTRE} cy={KNOB_CENTRE_Y} r={KNOB_RADIUS} transform={rotation(shown)} />
        )}
      </svg>
      <div class="dial-reading">
        <button
          title={muted === true ? "Включить звук" : "Выключить звук"}
          aria-pressed={muted === true}
          disabled={!writable || muted === null}
          data-testid="speakers-mute"
          onClick={() => devices.change("speakers", { muted: !muted })}
        >
          <Icon name={muted === true ? "silent" : "sound"} />
        </button>
        <output data-testid="dial-value">{shown === null ? "—" : `${shown}%`}</output>
      </div>
    </div>
  );
}
