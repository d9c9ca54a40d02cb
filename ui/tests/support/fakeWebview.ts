// A scripted stand-in for the shell's page entry point `window.__webview__`, for page tests.
//
// `installFakeWebview` runs in the page before the page's own scripts (in the test session's
// script that the test server puts before the bundle, as the shell injects its entry point). It answers every command from a small simulated station (the
// `world`), logs every call, and lets the test hold calls of a command and settle them itself,
// make a command fail, or fix its answer. `FakeWebview` is the test-side handle that drives it.

import { nativeFailures } from "./nativeTexts";
import type { TestPage } from "./testPage";
import type {
  EffectState,
  EndpointState,
  Equalizer,
  HidCollection,
} from "../../src/device/records";

export interface FakeWorld {
  /** The HID collections of the station, or the text of a failed HID enumeration. */
  hid: HidCollection[] | { Err: string };
  /** When set, the `audio` part of `diagnostics` is this error text. */
  audioError: string | null;
  speakers: EndpointState | null;
  microphone: EndpointState | null;
  equalizer: Equalizer;
  effects: EffectState[];
  autostart: boolean;
}

export interface FakeConfig {
  /** Leave `window.__webview__` undefined, as in an ordinary browser. */
  outsideShell?: boolean;
  /** Parts of the default world to replace. */
  world?: Partial<FakeWorld>;
  /** Commands whose calls wait until the test settles them. */
  hold?: string[];
  /** Commands that always reject with the given text. */
  fail?: Record<string, string>;
  /** Commands that always resolve with the given JSON value. */
  answers?: Record<string, unknown>;
}

export interface CallRecord {
  id: number;
  command: string;
  args: Record<string, unknown>;
  outcome: "held" | "resolved" | "rejected";
  value?: unknown;
}

/** The station as the simulated Windows world holds it by default. */
export function defaultWorld(): FakeWorld {
  return {
    hid: [
      { page: 12, usage: 1, revision: 256 },
      { page: 65280, usage: 1, revision: 256 },
      { page: 11, usage: 5, revision: 256 },
    ],
    audioError: null,
    speakers: { active: true, writable: true, volume: 35, muted: false, channels: [100, 100], surround: false },
    microphone: { active: true, writable: true, volume: 70, muted: false, channels: [], surround: null },
    equalizer: { enabled: false, bands: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0] },
    effects: [
      { effect: "tolvane", enabled: false, unavailable: null, settings: [{ parameter: "tolvaneLevel", value: 2 }] },
      {
        effect: "bass",
        enabled: false,
        unavailable: null,
        settings: [
          { parameter: "bassLevel", value: 4 },
          { parameter: "bassCutoff", value: 150 },
        ],
      },
      {
        effect: "surround",
        enabled: false,
        unavailable: null,
        settings: [
          { parameter: "roomSize", value: 1 },
          { parameter: "surroundMode", value: 0 },
        ],
      },
      { effect: "noiseReduction", enabled: false, unavailable: null, settings: [] },
    ],
    autostart: false,
  };
}

/**
 * Runs inside the page; must not refer to anything outside its own body. `failures` are the
 * native side's error texts (nativeTexts.ts).
 */
function installFakeWebview(arg: { config: FakeConfig; world: FakeWorld; failures: Record<string, string> }): void {
  const { config, failures } = arg;
  const world = arg.world;
  const calls: CallRecord[] = [];
  const held = new Map<number, { resolve(v: unknown): void; reject(e: unknown): void }>();
  const holding = new Set(config.hold ?? []);
  const failing = new Map(Object.entries(config.fail ?? {}));
  const failOnce = new Map<string, string[]>();
  const answers = new Map(Object.entries(config.answers ?? {}));
  const clone = <T>(value: T): T => (value === undefined ? value : JSON.parse(JSON.stringify(value)));
  const range = failures.volumeRange;

  const audioState = () => ({ speakers: world.speakers, microphone: world.microphone });

  // The default answers: what the native commands do on the simulated station.
  function answer(command: string, args: Record<string, any>): unknown {
    switch (command) {
      case "diagnostics":
        return {
          hid: Array.isArray(world.hid) ? { Ok: world.hid } : world.hid,
          audio: world.audioError === null ? { Ok: audioState() } : { Err: world.audioError },
        };
      case "set_audio": {
        const endpoint = args.target === "speakers" ? world.speakers : args.target === "microphone" ? world.microphone : undefined;
        if (endpoint === undefined) throw `invalid args \`target\` for command \`set_audio\``;
        if (!endpoint) throw failures.noStation;
        if (!endpoint.writable) throw failures.noUsbAccess;
        const change = args.change;
        if (change === "resetBalance") {
          if (args.target !== "speakers") throw failures.noChannel;
          endpoint.channels = endpoint.channels.map(() => 100);
        } else if ("volume" in change) {
          if (change.volume > 100) throw range;
          endpoint.volume = change.volume;
        } else if ("muted" in change) {
          endpoint.muted = change.muted;
        } else if ("channel" in change) {
          const { index, volume } = change.channel;
          if (args.target !== "speakers") throw failures.noChannel;
          if (index > 1 || volume > 100) throw range;
          endpoint.channels[index] = volume;
        }
        return audioState();
      }
      case "equalizer": {
        const edit = args.edit;
        if (edit) {
          // As the native side: a stale `before` is a conflict, then `after` must be in range.
          const same = (a: Equalizer, b: Equalizer) =>
            a.enabled === b.enabled && a.bands.length === b.bands.length && a.bands.every((v, i) => v === b.bands[i]);
          if (!same(edit.before, world.equalizer)) throw failures.changedElsewhere;
          if (edit.after.bands.some((band: number) => band < -20 || band > 20)) throw failures.bandOutOfRange;
          world.equalizer = edit.after;
        }
        return world.equalizer;
      }
      case "driver_effects": {
        if (args.toggle && args.setting) throw failures.oneChangeOnly;
        if (args.toggle) {
          const state = world.effects.find((e) => e.effect === args.toggle.effect);
          if (state && state.unavailable !== null) throw `${state.unavailable} (0x80070057)`;
          if (state) state.enabled = args.toggle.enabled;
          if (args.toggle.effect === "surround" && world.speakers) world.speakers.surround = args.toggle.enabled;
        }
        if (args.setting) {
          // The values the driver accepts per parameter; anything else is refused, nothing written.
          const accepted: Record<string, number[]> = {
            tolvaneLevel: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10],
            bassLevel: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10],
            bassCutoff: [100, 150, 200, 300, 400],
            roomSize: [0, 1, 2],
            surroundMode: [0, 1],
          };
          if (!accepted[args.setting.parameter]?.includes(args.setting.value)) {
            throw failures.outsideDriverScale;
          }
          for (const state of world.effects) {
            const setting = state.settings.find((s) => s.parameter === args.setting.parameter);
            if (setting) setting.value = args.setting.value;
          }
        }
        return world.effects;
      }
      case "play_speaker_test":
        if (args.channel > 7) throw failures.unknownChannel;
        return null;
      case "autostart":
        if (typeof args.enabled === "boolean") world.autostart = args.enabled;
        return world.autostart;
      case "window.start_dragging":
      case "window.minimize":
      case "window.close":
        return null;
      default:
        throw `command ${command} not found`;
    }
  }

  function settle(record: CallRecord, value?: unknown, failure?: string) {
    const waiting = held.get(record.id);
    if (!waiting) throw new Error(`call ${record.id} is not held`);
    held.delete(record.id);
    if (failure !== undefined) {
      record.outcome = "rejected";
      record.value = failure;
      waiting.reject(failure);
      return;
    }
    try {
      const reply = value === undefined ? clone(answer(record.command, record.args)) : clone(value);
      record.outcome = "resolved";
      record.value = reply;
      waiting.resolve(reply);
    } catch (error) {
      record.outcome = "rejected";
      record.value = error;
      waiting.reject(error);
    }
  }

  function invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
    const record: CallRecord = { id: calls.length + 1, command, args: clone(args ?? {}), outcome: "held" };
    calls.push(record);
    return new Promise((resolve, reject) => {
      held.set(record.id, { resolve, reject });
      if (holding.has(command)) return;
      const once = failOnce.get(command);
      const failure = once?.length ? once.shift() : failing.get(command);
      if (failure !== undefined) settle(record, undefined, failure);
      else settle(record, answers.has(command) ? answers.get(command) : undefined);
    });
  }

  const oldestHeld = (command?: string) => {
    const record = calls.find((c) => c.outcome === "held" && (command == null || c.command === command));
    if (!record) throw new Error(`no held call${command ? ` of ${command}` : ""}`);
    return record;
  };

  (window as any).__webviewFake__ = {
    calls: () => clone(calls),
    world: () => clone(world),
    setWorld: (patch: Partial<FakeWorld>) => Object.assign(world, clone(patch)),
    hold: (command: string) => holding.add(command),
    release: (command: string) => holding.delete(command),
    resolve: (command?: string, value?: unknown) => settle(oldestHeld(command), value),
    reject: (command: string | undefined, text: string) => settle(oldestHeld(command), undefined, text),
    fail: (command: string, text: string | null) => (text === null ? failing.delete(command) : failing.set(command, text)),
    failNext: (command: string, text: string) => failOnce.set(command, [...(failOnce.get(command) ?? []), text]),
    answer: (command: string, value: unknown) => answers.set(command, value),
    unanswer: (command: string) => answers.delete(command),
  };
  if (!config.outsideShell) {
    Object.defineProperty(window, "__webview__", { value: Object.freeze({ invoke }), configurable: false });
  }
}

/** Test-side handle of the fake in one page. */
export class FakeWebview {
  constructor(readonly page: TestPage) {}

  private control<T>(method: string, ...given: unknown[]): Promise<T> {
    // Trailing absent arguments stay absent (a driver would send them as null).
    const args = [...given];
    while (args.length > 0 && args[args.length - 1] === undefined) args.pop();
    return this.page.evaluate(
      ([name, rest]) => (window as any).__webviewFake__[name as string](...(rest as unknown[])),
      [method, args] as const,
    );
  }

  /** Every call so far, oldest first; only those of `command` when it is given. */
  async calls(command?: string): Promise<CallRecord[]> {
    const all = await this.control<CallRecord[]>("calls");
    return command === undefined ? all : all.filter((c) => c.command === command);
  }

  /** Waits until `count` calls of `command` were made; returns them. */
  async waitForCalls(command: string, count = 1, timeoutMs = 5000): Promise<CallRecord[]> {
    await this.page.waitForFunction(
      ([name, n]) =>
        (window as any).__webviewFake__.calls().filter((c: CallRecord) => c.command === name).length >= (n as number),
      [command, count] as const,
      { timeout: timeoutMs },
    );
    return this.calls(command);
  }

  world(): Promise<FakeWorld> {
    return this.control("world");
  }
  setWorld(patch: Partial<FakeWorld>): Promise<void> {
    return this.control("setWorld", patch);
  }
  /** From now on, calls of `command` wait for `resolve` or `reject`. */
  hold(command: string): Promise<void> {
    return this.control("hold", command);
  }
  /** Stops holding new calls of `command`; calls already held stay held. */
  release(command: string): Promise<void> {
    return this.control("release", command);
  }
  /** Answers the oldest held call (of `command`, if given) with `value`, or the default answer. */
  resolve(command?: string, value?: unknown): Promise<void> {
    return this.control("resolve", command, value);
  }
  /** Rejects the oldest held call (of `command`, if given) with the error text. */
  reject(command: string | undefined, text: string): Promise<void> {
    return this.control("reject", command, text);
  }
  /** Every later call of `command` rejects with `text`; null stops it. */
  fail(command: string, text: string | null): Promise<void> {
    return this.control("fail", command, text);
  }
  /** The next call of `command` rejects with `text`. */
  failNext(command: string, text: string): Promise<void> {
    return this.control("failNext", command, text);
  }
  /** Every later call of `command` resolves with `value`. */
  answer(command: string, value: unknown): Promise<void> {
    return this.control("answer", command, value);
  }
}

/** The script text that installs the fake in a page, before the page's own scripts. */
export function fakeWebviewScript(config: FakeConfig = {}): string {
  const world = { ...defaultWorld(), ...(config.world ?? {}) };
  return `(${installFakeWebview.toString()})(${JSON.stringify({ config, world, failures: nativeFailures() })});`;
}
