import { describe, expect, it } from "vitest";
import { createSpeakerTest } from "./speakerTest";
import { speakerChannels } from "./effectTables";

interface Call {
  channel: number;
  resolve(): void;
  reject(reason: unknown): void;
}

function setup() {
  const calls: Call[] = [];
  const test = createSpeakerTest((command, args) => {
    expect(command).toBe("play_speaker_test");
    return new Promise((resolve, reject) =>
      calls.push({ channel: args.channel as number, resolve: () => resolve(null), reject }),
    );
  });
  return { calls, test };
}

const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** Answers each tone as soon as it starts, until `count` tones were played. */
async function answerTones(calls: Call[], count: number) {
  for (let i = 0; i < count; i++) {
    await flush();
    calls[i].resolve();
  }
}

describe("the speaker test", () => {
  it("plays every channel in the layout's order, one tone after the other", async () => {
    const { calls, test } = setup();
    const all = test.play(speakerChannels.map((c) => c.index));
    expect(calls).toHaveLength(1);
    expect(test.snapshot().playing).toBe(0);
    await answerTones(calls, 8);
    await all;
    expect(calls.map((c) => c.channel)).toEqual([0, 2, 1, 6, 7, 4, 3, 5]);
    expect(test.snapshot()).toEqual({ playing: null, error: "" });
  });

  it("on stop lets the playing tone end and starts no further channel", async () => {
    const { calls, test } = setup();
    const all = test.play([0, 2, 1, 6]);
    await answerTones(calls, 2);
    await flush();
    expect(test.snapshot().playing).toBe(1);
    test.stop();
    expect(test.snapshot().playing).toBe(1);
    calls[2].resolve();
    await all;
    expect(calls.map((c) => c.channel)).toEqual([0, 2, 1]);
    expect(test.snapshot().playing).toBeNull();
  });

  it("drops a request while a test runs, then accepts a new one", async () => {
    const { calls, test } = setup();
    const first = test.play([3]);
    await test.play([5]);
    expect(calls).toHaveLength(1);
    calls[0].resolve();
    await first;
    void test.play([5]);
    expect(calls.map((c) => c.channel)).toEqual([3, 5]);
  });

  it("ends on a failure and shows it, unless the user had pressed stop", async () => {
    const { calls, test } = setup();
    const refused = test.play([0, 2]);
    calls[0].reject("Тест уже запущен (0x80004005)");
    await refused;
    expect(calls).toHaveLength(1);
    expect(test.snapshot()).toEqual({ playing: null, error: "Тест уже запущен (0x80004005)" });

    const stopped = test.play([0, 2]);
    expect(test.snapshot().error).toBe("");
    test.stop();
    calls[1].reject("Формат не поддерживается (0x88890008)");
    await stopped;
    expect(test.snapshot()).toEqual({ playing: null, error: "" });
  });
});
