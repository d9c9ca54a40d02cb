import { useRef } from "preact/hooks";
import type { JSX } from "preact";
import { BAND_MAX_DB, BAND_MIN_DB } from "./equalizer";
import { bandThumbOffset, bandValueAt, bandValueForKey } from "./bandControl";

export interface BandSliderProps {
  value: number;
  label: string;
  disabled: boolean;
  testId: string;
  onValue(value: number): void;
}

/** Thumb size in CSS pixels; the style sheet's --eq-thumb. */
const THUMB_PX = 15;

/**
 * One band's vertical slider. Its geometry is the page's own (a track and a thumb it places), not
 * an engine's styled range input, so that pointer and keys act alike in every engine: a press on
 * the track puts the thumb under the pointer and drags it vertically; the arrow keys step by 1,
 * Page Up and Page Down by a tenth of the range, Home and End go to the ends.
 */
export function BandSlider({ value, label, disabled, testId, onValue }: BandSliderProps) {
  const dragging = useRef<number | null>(null);

  const send = (next: number | undefined) => {
    if (next !== undefined && next !== value) onValue(next);
  };
  const valueAt = (element: HTMLElement, clientY: number) => {
    const box = element.getBoundingClientRect();
    return bandValueAt(clientY - box.top, box.height, THUMB_PX);
  };

  const onPointerDown = (event: JSX.TargetedPointerEvent<HTMLDivElement>) => {
    if (disabled || !event.isPrimary || event.button !== 0) return;
    event.preventDefault();
    const element = event.currentTarget;
    // The press focuses the slider as a range input's does, without scrolling the panel under the pointer.
    element.focus({ preventScroll: true });
    element.setPointerCapture(event.pointerId);
    dragging.current = event.pointerId;
    send(valueAt(element, event.clientY));
  };
  const onPointerMove = (event: JSX.TargetedPointerEvent<HTMLDivElement>) => {
    if (disabled || dragging.current !== event.pointerId) return;
    send(valueAt(event.currentTarget, event.clientY));
  };
  const endDrag = () => {
    dragging.current = null;
  };
  const onKeyDown = (event: JSX.TargetedKeyboardEvent<HTMLDivElement>) => {
    if (disabled) return;
    const next = bandValueForKey(event.key, value);
    if (next === undefined) return;
    event.preventDefault();
    send(next);
  };

  return (
    <div
      class="eq-slider"
      role="slider"
      tabIndex={disabled ? -1 : 0}
      aria-label={label}
      aria-valuemin={BAND_MIN_DB}
      aria-valuemax={BAND_MAX_DB}
      aria-valuenow={value}
      aria-valuetext={`${value} дБ`}
      aria-orientation="vertical"
      aria-disabled={disabled ? "true" : undefined}
      data-testid={testId}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={endDrag}
      onPointerCancel={endDrag}
      onLostPointerCapture={endDrag}
      onKeyDown={onKeyDown}
    >
      <span class="eq-thumb" style={{ "--thumb-offset": String(bandThumbOffset(value)) }} />
    </div>
  );
}
