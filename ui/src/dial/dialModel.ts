// The volume dial's state and the one path by which wheel, pointer and keys set the volume, with no
// DOM. The component feeds it the inputs it accepted and redraws when `onOverride` is called.
//
// A sent value is shown at once (the override) until the change that carries it has settled; only
// the most recently sent value clears it, so an older answer never moves the dial back while the
// user keeps turning it. `pending` is the last value sent and not yet settled: the base for the next
// step of the wheel and the keys, and what an equal value is compared against.

import {
  WHEEL_START,
  angleToValue,
  clampVolume,
  countWheel,
  dragValue,
  keyVolumeChange,
  moveIsFollowed,
  pressStartsDrag,
  wheelIsVertical,
  wheelPixels,
  type Polar,
  type WheelRemainder,
} from "./dialMath";

/** What the dial knows of the speakers at the moment of an input. */
export interface DialReading {
  /** The speakers' reported volume, or null when unknown. */
  reported: number | null;
  /** The speakers are writable and their volume is known. */
  enabled: boolean;
}

export interface WheelInput {
  deltaX: number;
  deltaY: number;
  deltaMode: number;
  /** The legacy notch count (120 per notch, upward positive), 0 where the engine gives none. */
  wheelDeltaY: number;
  timeStamp: number;
  ctrlKey: boolean;
  shiftKey: boolean;
  /** The pointer lies inside the circle inscribed in the dial. */
  inside: boolean;
}

export class DialModel {
  /** The value shown while a change is on its way; null shows the reported volume. */
  override: number | null = null;
  pending: number | null = null;
  /** The last value taken from the pointer during the running drag. */
  dragLast: number | null = null;
  requestNumber = 0;
  wheel: WheelRemainder = WHEEL_START;

  /**
   * `change` hands one volume to the device state and gives a promise that settles once it was
   * sent; `onOverride` is called whenever `override` changed.
   */
  constructor(
    private readonly change: (volume: number) => Promise<unknown>,
    private readonly onOverride: () => void,
  ) {}

  shown(reported: number | null): number | null {
    return this.override ?? reported;
  }

  /** Sends `value` (clamped) unless it is what is already pending or, with nothing pending, reported. */
  send(value: number, reported: number | null): void {
    const volume = clampVolume(value);
    if (volume === (this.pending ?? reported)) return;
    const number = ++this.requestNumber;
    this.pending = volume;
    this.override = volume;
    this.onOverride();
    const settled = () => {
      if (this.requestNumber !== number) return; // a later value is on its way
      this.pending = null;
      this.override = null;
      this.onOverride();
    };
    this.change(volume).then(settled, settled);
  }

  /** Counts a wheel event; true when the dial took it, and its default action is to be prevented. */
  wheelMoved(event: WheelInput, reading: DialReading): boolean {
    const base = this.pending ?? reading.reported;
    if (!reading.enabled || base === null || event.ctrlKey || event.shiftKey || !event.inside) return false;
    if (!wheelIsVertical(event.deltaX, event.deltaY)) return false;
    const counted = countWheel(this.wheel, wheelPixels(event.deltaY, event.deltaMode, event.wheelDeltaY), event.timeStamp);
    this.wheel = counted.state;
    if (counted.volumeChange !== 0) this.send(base + counted.volumeChange, reading.reported);
    return true;
  }

  /** A press of the main button of the primary pointer; true when it starts a drag. */
  pressed(point: Polar, reading: DialReading): boolean {
    if (!reading.enabled || !pressStartsDrag(point)) return false;
    this.dragTo(point, reading);
    return true;
  }

  /** A move of the pointer that the running drag holds captured. */
  moved(point: Polar, reading: DialReading): void {
    if (!reading.enabled || !moveIsFollowed(point)) return;
    this.dragTo(point, reading);
  }

  /** The drag ended: its pointer was released or cancelled. */
  captureLost(): void {
    this.dragLast = null;
  }

  /** A key press on the focused dial; true when the dial took it. */
  keyPressed(key: string, reading: DialReading): boolean {
    const step = keyVolumeChange(key);
    const shown = this.shown(reading.reported);
    if (step === 0 || !reading.enabled || shown === null) return false;
    this.send((this.pending ?? shown) + step, reading.reported);
    return true;
  }

  private dragTo(point: Polar, reading: DialReading): void {
    const value = dragValue(this.dragLast, angleToValue(point.angle));
    if (value === null) return;
    this.dragLast = value;
    this.send(value, reading.reported);
  }
}
