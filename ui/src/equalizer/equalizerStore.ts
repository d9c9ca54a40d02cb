// equalizerStore: the page's one view of the station's equalizer and its one writer.
//
// Model. `confirmed` is the equalizer the driver last reported; `value` is what the page shows: the
// driver's equalizer, or the user's newest wish while the write loop runs. The loop sends
// {before: confirmed, after: shown value} and repeats with the driver's answer as `before` until
// nothing newer was wished while a write ran, so a fast drag sends one edit per answer carrying the
// latest wish, not one per step. A failed write re-reads, so the page shows the driver's actual
// equalizer together with the failure. At most one read or one write loop runs, never both.
//
// Thread-safety: none needed; the page has one thread and the steps interleave only at the awaits.

import type { Equalizer } from "../device/records";
import { invokeDriver, shellBridge, type DriverBridge } from "../device/driverCommand";
import { errorText } from "../text/errorText";
import { createStateCell } from "../store/stateCell";
import { sameEqualizer } from "./equalizer";

export interface Edit {
  before: Equalizer;
  after: Equalizer;
}

/** Reads the driver's equalizer (no edit) or applies an edit; yields the driver's answer. */
export type EqualizerTransport = (edit: Edit | null) => Promise<Equalizer>;

export interface EqualizerState {
  /** A read is under way (also before the first read). */
  readonly loading: boolean;
  /** The write loop runs. */
  readonly writing: boolean;
  /** The last failure's text; "" for none. */
  readonly error: string;
  /** What the page shows; null when nothing was read. */
  readonly value: Equalizer | null;
}

export interface EqualizerStore {
  /** Re-reads the driver's equalizer, showing `error` meanwhile and keeping it after a good read. */
  refresh(error?: string): Promise<void>;
  /** Shows the merged value at once and writes it; ignored while reading or without a value. */
  update(part: Partial<Equalizer>): Promise<void>;
  snapshot(): EqualizerState;
  /** Calls `listener` after every change of the state; returns what removes exactly it. */
  subscribe(listener: () => void): () => void;
}

export const WAIT_FOR_EQUALIZER_MESSAGE = "Дождитесь завершения обновления эквалайзера.";
export const EQUALIZER_UNAVAILABLE_MESSAGE = "Эквалайзер недоступен.";
export const EQUALIZER_NOT_CONFIRMED_MESSAGE = "Драйвер не подтвердил настройки эквалайзера.";

/** The `equalizer` command as a transport; outside the shell it fails without sending. */
export function commandTransport(bridge: DriverBridge = shellBridge): EqualizerTransport {
  return (edit) => invokeDriver<Equalizer>(bridge, "equalizer", { edit });
}

const copy = (equalizer: Equalizer): Equalizer => ({ enabled: equalizer.enabled, bands: [...equalizer.bands] });

export function createEqualizerStore(transport: EqualizerTransport = commandTransport()): EqualizerStore {
  const cell = createStateCell<EqualizerState>({ loading: true, writing: false, error: "", value: null });
  let confirmed: Equalizer | null = null;
  let reading = false;
  const publish = cell.publish;

  async function refresh(error = ""): Promise<void> {
    if (reading || cell.get().writing) return;
    reading = true;
    publish({ loading: true, error });
    try {
      const answer = copy(await transport(null));
      confirmed = answer;
      publish({ value: answer });
    } catch (failure) {
      confirmed = null;
      publish({ value: null, error: errorText(failure) });
    } finally {
      reading = false;
      publish({ loading: false });
    }
  }

  async function update(part: Partial<Equalizer>): Promise<void> {
    const shown = cell.get().value;
    if (reading || !shown || !confirmed) return;
    const next: Equalizer = {
      enabled: part.enabled ?? shown.enabled,
      bands: part.bands ? [...part.bands] : shown.bands,
    };
    const loopRunning = cell.get().writing;
    publish({ value: next, writing: true, error: "" });
    if (loopRunning) return; // the running loop takes the newest shown value on its next turn
    try {
      let before: Equalizer = confirmed;
      for (;;) {
        const target = cell.get().value!;
        if (sameEqualizer(target, before)) break;
        before = copy(await transport({ before, after: target }));
        confirmed = before;
        if (cell.get().value === target) break;
      }
      publish({ value: confirmed, writing: false });
    } catch (failure) {
      publish({ writing: false });
      await refresh(errorText(failure));
    }
  }

  return {
    refresh,
    update,
    snapshot: cell.get,
    subscribe: cell.subscribe,
  };
}

/**
 * A freshly read equalizer, for saving into a profile. Rejects with the waiting message while the
 * store writes or re-reads a shown value, and with the store's error when the read yields nothing.
 */
export async function currentEqualizer(store: EqualizerStore): Promise<Equalizer> {
  const before = store.snapshot();
  if (before.writing || (before.loading && before.value)) throw new Error(WAIT_FOR_EQUALIZER_MESSAGE);
  await store.refresh();
  const after = store.snapshot();
  if (after.loading || after.writing) throw new Error(WAIT_FOR_EQUALIZER_MESSAGE);
  if (!after.value) throw new Error(after.error || EQUALIZER_UNAVAILABLE_MESSAGE);
  return copy(after.value);
}

/**
 * Sets the whole equalizer through the store's write loop; rejects unless the driver then holds
 * exactly `equalizer`, with the store's error or the not-confirmed message.
 */
export async function applyEqualizer(equalizer: Equalizer, store: EqualizerStore): Promise<void> {
  await currentEqualizer(store);
  await store.update({ enabled: equalizer.enabled, bands: equalizer.bands });
  const after = store.snapshot();
  if (after.value && sameEqualizer(after.value, equalizer)) return;
  throw new Error(after.error || EQUALIZER_NOT_CONFIRMED_MESSAGE);
}
