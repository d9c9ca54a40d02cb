import { describe, expect, it } from "vitest";
import { DeviceStateSource } from "./deviceStateSource";
import type { AudioState, Change, DiagnosticsReport, EndpointState, Target } from "./records";
import { OUTSIDE_SHELL_MESSAGE } from "../shell";

interface Call {
  command: string;
  args: Record<string, unknown>;
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

/** An invoke whose every call waits until the test settles it. */
function scriptedBridge() {
  const calls: Call[] = [];
  const invoke = (command: string, args: Record<string, unknown>) =>
    new Promise<unknown>((resolve, reject) => calls.push({ command, args, resolve, reject }));
  return { calls, invoke };
}

const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

function endpoint(volume: number, extra: Partial<EndpointState> = {}): EndpointState {
  return { active: true, writable: true, volume, muted: false, channels: [], surround: null, ...extra };
}

function audio(speakers = 40, microphone = 70): AudioState {
  return {
    speakers: endpoint(speakers, { channels: [100, 100], surround: false }),
    microphone: endpoint(microphone),
  };
}

function report(a: AudioState = audio()): DiagnosticsReport {
  return { hid: { Ok: [{ page: 12, usage: 1, revision: 256 }] }, audio: { Ok: a } };
}

function setup() {
  const bridge = scriptedBridge();
  const devices = new DeviceStateSource({ invoke: bridge.invoke, isDesktopShell: () => true });
  return { ...bridge, devices };
}

/** Starts with an accepted report and one `set_audio` call held in flight. */
async function withCallInFlight() {
  const ctx = setup();
  ctx.devices.refresh();
  ctx.calls[0].resolve(report());
  await flush();
  const loop = ctx.devices.change("speakers", { volume: 1 });
  await flush();
  expect(ctx.calls.map((c) => c.command)).toEqual(["diagnostics", "set_audio"]);
  return { ...ctx, loop };
}

/** Answers every `set_audio` call as it arrives, until the loop ends; returns the changes sent. */
async function drain(ctx: { calls: Call[] }, from: number) {
  const sent: unknown[] = [];
  for (let i = from; i < ctx.calls.length; i++) {
    sent.push(ctx.calls[i].args);
    ctx.calls[i].resolve(audio());
    await flush();
  }
  return sent;
}

describe("the set_audio queue", () => {
  const cases: {
    name: string;
    queued: [Target, Change][];
    sent: { target: Target; change: Change }[];
  }[] = [
    {
      name: "ten slider moves while one call is in flight send one more call with the last value",
      queued: Array.from({ length: 10 }, (_, i): [Target, Change] => ["speakers", { volume: 10 + i }]),
      sent: [{ target: "speakers", change: { volume: 19 } }],
    },
    {
      name: "a waiting change of the same kind is replaced in place, keeping its turn",
      queued: [
        ["microphone", { volume: 30 }],
        ["microphone", { muted: true }],
        ["microphone", { volume: 50 }],
      ],
      sent: [
        { target: "microphone", change: { volume: 50 } },
        { target: "microphone", change: { muted: true } },
      ],
    },
    {
      name: "the same kind on the two endpoints and the two channels are kept apart",
      queued: [
        ["speakers", { volume: 5 }],
        ["microphone", { volume: 6 }],
        ["speakers", { channel: { index: 0, volume: 80 } }],
        ["speakers", { channel: { index: 1, volume: 90 } }],
        ["speakers", { channel: { index: 0, volume: 70 } }],
      ],
      sent: [
        { target: "speakers", change: { volume: 5 } },
        { target: "microphone", change: { volume: 6 } },
        { target: "speakers", change: { channel: { index: 0, volume: 70 } } },
        { target: "speakers", change: { channel: { index: 1, volume: 90 } } },
      ],
    },
    {
      name: "resetBalance drops the waiting channel changes and is sent alone",
      queued: [
        ["speakers", { channel: { index: 0, volume: 80 } }],
        ["speakers", { channel: { index: 1, volume: 60 } }],
        ["speakers", "resetBalance"],
      ],
      sent: [{ target: "speakers", change: "resetBalance" }],
    },
    {
      name: "a channel change after a waiting reset is sent after it",
      queued: [
        ["speakers", "resetBalance"],
        ["speakers", { channel: { index: 1, volume: 60 } }],
      ],
      sent: [
        { target: "speakers", change: "resetBalance" },
        { target: "speakers", change: { channel: { index: 1, volume: 60 } } },
      ],
    },
  ];

  it.each(cases)("$name", async ({ queued, sent }) => {
    const ctx = await withCallInFlight();
    const results = queued.map(([target, change]) => ctx.devices.change(target, change));
    expect(results.every((r) => r === ctx.loop)).toBe(true);
    ctx.calls[1].resolve(audio());
    await flush();
    expect(await drain(ctx, 2)).toEqual(sent);
    expect(await ctx.loop).toBe(true);
    expect(ctx.devices.waitForAudio()).toBeUndefined();
  });

  it("sends one call at a time, each only after the previous reply", async () => {
    const { devices, calls } = setup();
    devices.change("speakers", { volume: 1 });
    devices.change("microphone", { volume: 2 });
    await flush();
    expect(calls).toHaveLength(1);
    calls[0].resolve(audio());
    await flush();
    expect(calls).toHaveLength(2);
    expect(calls[1].args).toEqual({ target: "microphone", change: { volume: 2 } });
  });

  it("a failure of the second of three changes drops the third, shows the error and polls", async () => {
    const ctx = await withCallInFlight();
    ctx.devices.change("speakers", { muted: true });
    ctx.devices.change("microphone", { volume: 9 });
    ctx.calls[1].resolve(audio());
    await flush();
    expect(ctx.calls[2].args).toEqual({ target: "speakers", change: { muted: true } });
    ctx.calls[2].reject("Станция не найдена (0x80004005)");
    expect(await ctx.loop).toBe(false);
    expect(ctx.devices.error).toBe("Станция не найдена (0x80004005)");
    expect(ctx.calls.map((c) => c.command)).toEqual([
      "diagnostics",
      "set_audio",
      "set_audio",
      "diagnostics",
    ]);
  });

  it("a later change after a failed loop starts a new loop that sends it and clears the error", async () => {
    const { devices, calls } = setup();
    const first = devices.change("speakers", { volume: 1 });
    await flush();
    calls[0].reject("boom");
    expect(await first).toBe(false);
    calls[1].resolve(report()); // the poll that follows the failure
    await flush();
    const second = devices.change("speakers", { volume: 2 });
    expect(second).not.toBe(first);
    await flush();
    expect(devices.error).toBe("");
    expect(calls[2].args).toEqual({ target: "speakers", change: { volume: 2 } });
    calls[2].resolve(audio(2));
    expect(await second).toBe(true);
  });

  it("an invoke that throws instead of rejecting still ends the loop", async () => {
    let throwNext = true;
    const calls: string[] = [];
    const devices = new DeviceStateSource({
      isDesktopShell: () => true,
      invoke: (command) => {
        calls.push(command);
        if (command === "set_audio" && throwNext) {
          throwNext = false;
          throw new Error("bridge gone");
        }
        return Promise.resolve(command === "set_audio" ? audio() : report());
      },
    });
    expect(await devices.change("speakers", { volume: 1 })).toBe(false);
    expect(devices.error).toBe("bridge gone");
    expect(await devices.change("speakers", { volume: 2 })).toBe(true);
    expect(calls.filter((c) => c === "set_audio")).toHaveLength(2);
  });

  it("merges a reply into the report only when the queue has drained, keeping the hid part", async () => {
    const ctx = await withCallInFlight();
    const hid = ctx.devices.report!.hid;
    ctx.devices.change("speakers", { volume: 60 });
    ctx.calls[1].resolve(audio(1));
    await flush();
    expect(ctx.devices.audio!.speakers!.volume).toBe(40); // intermediate reply not merged
    ctx.calls[2].resolve(audio(60));
    await ctx.loop;
    expect(ctx.devices.audio!.speakers!.volume).toBe(60);
    expect(ctx.devices.report!.hid).toBe(hid);
  });

  it("does not merge a reply while no report exists", async () => {
    const { devices, calls } = setup();
    const loop = devices.change("speakers", { volume: 3 });
    await flush();
    calls[0].resolve(audio(3));
    expect(await loop).toBe(true);
    expect(devices.report).toBeUndefined();
    expect(devices.audio).toBeNull();
  });
});

describe("the diagnostics poll", () => {
  it("accepts an answer, shows a failure and keeps an earlier error after a success", async () => {
    const { devices, calls } = setup();
    devices.setError("earlier");
    devices.refresh();
    expect(devices.busy).toBe(true);
    calls[0].resolve(report());
    await flush();
    expect(devices.busy).toBe(false);
    expect(devices.audio!.speakers!.volume).toBe(40);
    expect(devices.error).toBe("earlier");

    devices.refresh();
    calls[1].reject("Нет доступа (0x80070005)");
    await flush();
    expect(devices.report).toBeUndefined();
    expect(devices.error).toBe("Нет доступа (0x80070005)");
    expect(devices.busy).toBe(false);
  });

  it.each([
    ["an answer", (call: Call) => call.resolve(report(audio(99)))],
    ["a failure", (call: Call) => call.reject("late failure")],
  ])("drops %s of a poll that was in flight when a local change was made", async (_, settle) => {
    const ctx = await withCallInFlight();
    ctx.calls[1].resolve(audio(1));
    await ctx.loop;
    ctx.devices.refresh();
    expect(ctx.calls[2].command).toBe("diagnostics");
    ctx.devices.setSurround(true);
    settle(ctx.calls[2]);
    await flush();
    expect(ctx.devices.audio!.speakers!.volume).toBe(1);
    expect(ctx.devices.audio!.speakers!.surround).toBe(true);
    expect(ctx.devices.error).toBe("");
    expect(ctx.devices.busy).toBe(false);
  });

  it("runs no second poll while one is in flight or a send loop runs", async () => {
    const { devices, calls } = setup();
    devices.refresh();
    devices.refresh();
    expect(calls).toHaveLength(1);
    calls[0].resolve(report());
    await flush();
    devices.change("speakers", { volume: 1 });
    await flush();
    devices.refresh();
    expect(calls.map((c) => c.command)).toEqual(["diagnostics", "set_audio"]);
  });

  it("outside the desktop shell sends nothing and shows the outside-shell message", () => {
    const calls: string[] = [];
    const devices = new DeviceStateSource({
      isDesktopShell: () => false,
      invoke: (command) => (calls.push(command), Promise.resolve(null)),
    });
    devices.refresh();
    expect(calls).toEqual([]);
    expect(devices.error).toBe(OUTSIDE_SHELL_MESSAGE);
    expect(devices.report).toBeUndefined();
  });
});

describe("setSurround", () => {
  const speakersWith = (surround: boolean | null) => ({ speakers: endpoint(10, { surround }), microphone: null });
  it.each<[string, DiagnosticsReport | undefined, boolean | null | "unchanged"]>([
    ["replaces the speakers' switch", report(speakersWith(false)), true],
    ["accepts null", report(speakersWith(true)), null],
    ["leaves an Err audio part alone", { hid: { Ok: [] }, audio: { Err: "нет" } }, "unchanged"],
    ["leaves a missing speakers state alone", report({ speakers: null, microphone: null }), "unchanged"],
  ])("%s", async (_, initial, expected) => {
    const { devices, calls } = setup();
    if (initial) {
      devices.refresh();
      calls[0].resolve(initial);
      await flush();
    }
    const before = devices.report;
    devices.setSurround(expected === "unchanged" ? true : expected);
    if (expected === "unchanged") expect(devices.report).toBe(before);
    else expect(devices.audio!.speakers!.surround).toBe(expected);
  });
});

describe("subscribe", () => {
  it("tells listeners of changes and removes exactly the listener it was given", () => {
    const { devices } = setup();
    const seen: string[] = [];
    const stopA = devices.subscribe(() => seen.push("a"));
    devices.subscribe(() => seen.push("b"));
    devices.setError("x");
    stopA();
    devices.setError("y");
    devices.setError("y"); // equal value: nothing to tell
    expect(seen).toEqual(["a", "b", "b"]);
  });
});
