// DeviceStateSource: the page's one view of the station and its one client for audio changes.
//
// Model. `report` is the last accepted `diagnostics` reply with local updates merged in. Every local
// change raises `requestCounter`; a poll remembers the counter when it starts and its answer (or
// failure) is used only if the counter has not moved, so no answer older than a change overwrites
// it. Changes wait in `pendingChanges`, keyed by `changeKey`: a change under a waiting key replaces
// that entry in place, a new key goes last. One send loop at a time sends them one by one, in order;
// no poll starts while it runs. The page has one thread, so the steps only interleave at the awaits.
//
// Thread-safety: none needed; every member is touched on the page's one thread.

import { changeKey } from "./changeKey";
import { isOk, type AudioState, type Change, type DiagnosticsReport, type Target } from "./records";
import { createStateCell } from "../store/stateCell";
import { errorText } from "../text/errorText";
import { OUTSIDE_SHELL_MESSAGE, invoke as shellInvoke, isDesktopShell } from "../shell";

export type Invoke = (command: string, args: Record<string, unknown>) => Promise<unknown>;

export interface DeviceStateSourceOptions {
  /** The bridge's invoke operation; the shell module's by default. */
  invoke?: Invoke;
  /** The desktop-shell test; the shell module's by default. */
  isDesktopShell?: () => boolean;
}

/** What the views render from: a new object whenever anything in it changed. */
export interface DeviceSnapshot {
  readonly report: DiagnosticsReport | undefined;
  readonly audio: AudioState | null;
  readonly busy: boolean;
  readonly error: string;
}

interface PendingChange {
  target: Target;
  change: Change;
}

function audioOf(report: DiagnosticsReport | undefined): AudioState | null {
  return report && isOk(report.audio) ? report.audio.Ok : null;
}

export class DeviceStateSource {
  private readonly invokeCommand: Invoke;
  private readonly inShell: () => boolean;
  private readonly cell = createStateCell<DeviceSnapshot>({ report: undefined, audio: null, busy: false, error: "" });
  private pollInFlight = false;
  private requestCounter = 0;
  private readonly pendingChanges = new Map<string, PendingChange>();
  private sendLoop: Promise<boolean> | undefined;

  constructor(options: DeviceStateSourceOptions = {}) {
    this.invokeCommand = options.invoke ?? shellInvoke;
    this.inShell = options.isDesktopShell ?? isDesktopShell;
  }

  get report(): DiagnosticsReport | undefined {
    return this.cell.get().report;
  }
  get audio(): AudioState | null {
    return this.cell.get().audio;
  }
  get busy(): boolean {
    return this.cell.get().busy;
  }
  get error(): string {
    return this.cell.get().error;
  }
  snapshot(): DeviceSnapshot {
    return this.cell.get();
  }

  /** Calls `listener` after every change of the snapshot; returns what removes exactly it. */
  subscribe(listener: () => void): () => void {
    return this.cell.subscribe(listener);
  }

  /** The desktop-shell test that views make before they send a command. */
  isDesktopShell(): boolean {
    return this.inShell();
  }

  /** Polls `diagnostics` once now, unless a poll or a send loop is already running. */
  refresh(): void {
    void this.poll();
  }

  /**
   * Queues one `set_audio` change. Resolves with the result of the send loop that carries it: true
   * when that loop sent everything, false when a call failed.
   */
  change(target: Target, change: Change): Promise<boolean> {
    this.requestCounter += 1;
    const key = changeKey(target, change);
    if (change === "resetBalance") {
      // Channel changes not yet sent are superseded by the reset; one already in flight is not recalled.
      this.pendingChanges.delete(`${target}0`);
      this.pendingChanges.delete(`${target}1`);
    }
    this.pendingChanges.set(key, { target, change });
    if (!this.sendLoop) this.sendLoop = this.runSendLoop();
    return this.sendLoop;
  }

  /** Local update of the speakers' surround switch from a `driver_effects` reply. */
  setSurround(enabled: boolean | null): void {
    this.requestCounter += 1;
    const report = this.report;
    const audio = audioOf(report);
    if (!report || !audio?.speakers || audio.speakers.surround === enabled) return;
    const speakers = { ...audio.speakers, surround: enabled };
    this.update({ report: { ...report, audio: { Ok: { ...audio, speakers } } } });
  }

  /** The running send loop, for a caller that must wait for it; undefined when none runs. */
  waitForAudio(): Promise<boolean> | undefined {
    return this.sendLoop;
  }

  setError(text: string): void {
    this.update({ error: text });
  }

  private async poll(): Promise<void> {
    if (this.pollInFlight || this.sendLoop) return;
    if (!this.inShell()) {
      this.update({ error: OUTSIDE_SHELL_MESSAGE });
      return;
    }
    const startedAt = this.requestCounter;
    this.pollInFlight = true;
    this.update({ busy: true });
    try {
      const reply = (await this.invokeCommand("diagnostics", {})) as DiagnosticsReport;
      if (this.requestCounter === startedAt) this.update({ report: reply });
    } catch (failure) {
      if (this.requestCounter === startedAt) {
        this.update({ report: undefined, error: errorText(failure) });
      }
    } finally {
      this.pollInFlight = false;
      this.update({ busy: false });
    }
  }

  private async runSendLoop(): Promise<boolean> {
    // Start on the next microtask: the loop is then registered as running before any of its steps
    // (even a call that throws at once) can mark it ended, and changes made in the same event queue
    // before the first send.
    await Promise.resolve();
    let failed = false;
    try {
      this.update({ error: "" });
      for (let next = this.takeFirstPending(); next; next = this.takeFirstPending()) {
        let reply: AudioState;
        try {
          reply = (await this.invokeCommand("set_audio", {
            target: next.target,
            change: next.change,
          })) as AudioState;
        } catch (failure) {
          failed = true;
          this.pendingChanges.clear();
          this.update({ error: errorText(failure) });
          break;
        }
        const report = this.report;
        if (this.pendingChanges.size === 0 && report) {
          this.update({ report: { ...report, audio: { Ok: reply } } });
        }
      }
    } catch (failure) {
      // A fault of our own (not a rejected call): report it like a failed call, never leave the
      // loop marked as running.
      failed = true;
      this.pendingChanges.clear();
      this.update({ error: errorText(failure) });
    } finally {
      this.sendLoop = undefined;
    }
    if (failed) this.refresh();
    return !failed;
  }

  private takeFirstPending(): PendingChange | undefined {
    const first = this.pendingChanges.entries().next();
    if (first.done) return undefined;
    const [key, pending] = first.value;
    this.pendingChanges.delete(key);
    return pending;
  }

  /** Publishes the patch, with `audio` following the report, unless it changes nothing. */
  private update(patch: Partial<Omit<DeviceSnapshot, "audio">>): void {
    const state = this.cell.get();
    const next = { ...state, ...patch };
    if (next.report === state.report && next.busy === state.busy && next.error === state.error) return;
    this.cell.publish({ ...patch, audio: audioOf(next.report) });
  }
}
