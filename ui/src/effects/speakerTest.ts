// The model behind SpeakerTestView: plays a list of channels one after another, each only after
// the previous tone has ended (the command answers when its tone is over). "Stop" lets the tone
// that plays run to its end and starts no further channel; a failure after a stop is not shown.
//
// Thread-safety: none needed; the page has one thread.

import type { Invoke } from "../device/deviceStateSource";
import { invoke as shellInvoke } from "../shell";
import { errorText } from "../text/errorText";
import { createStateCell } from "../store/stateCell";

export interface SpeakerTestState {
  /** The channel whose tone is playing, or null. */
  readonly playing: number | null;
  readonly error: string;
}

export interface SpeakerTestModel {
  /** Plays the channels in order; dropped while a test runs. Resolves when the test has ended. */
  play(channels: readonly number[]): Promise<void>;
  /** Lets the playing tone finish and plays no further channel. */
  stop(): void;
  snapshot(): SpeakerTestState;
  subscribe(listener: () => void): () => void;
}

export function createSpeakerTest(invoke: Invoke = shellInvoke): SpeakerTestModel {
  const cell = createStateCell<SpeakerTestState>({ playing: null, error: "" });
  let running = false;
  let stopped = false;
  const publish = cell.publish;

  async function play(channels: readonly number[]): Promise<void> {
    if (running) return;
    running = true;
    stopped = false;
    publish({ error: "" });
    try {
      for (const channel of channels) {
        if (stopped) break;
        publish({ playing: channel });
        await invoke("play_speaker_test", { channel });
      }
    } catch (failure) {
      if (!stopped) publish({ error: errorText(failure) });
    } finally {
      running = false;
      publish({ playing: null });
    }
  }

  return {
    play,
    stop: () => {
      stopped = true;
    },
    snapshot: cell.get,
    subscribe: cell.subscribe,
  };
}
