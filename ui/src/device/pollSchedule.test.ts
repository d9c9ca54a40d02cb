import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { POLL_INTERVAL_MS, startPollSchedule } from "./pollSchedule";

function environment() {
  const target = new EventTarget();
  const env = {
    document: { visibilityState: "visible" as DocumentVisibilityState },
    window: target as unknown as Window,
  };
  return { env, focus: () => target.dispatchEvent(new Event("focus")) };
}

describe("the poll schedule", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("polls at once, every 4 s while visible, on every focus, and not after it is stopped", () => {
    const refresh = vi.fn();
    const { env, focus } = environment();
    const stop = startPollSchedule({ refresh }, env);
    expect(refresh).toHaveBeenCalledTimes(1);

    vi.advanceTimersByTime(POLL_INTERVAL_MS - 1);
    expect(refresh).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1);
    expect(refresh).toHaveBeenCalledTimes(2);

    env.document.visibilityState = "hidden";
    vi.advanceTimersByTime(3 * POLL_INTERVAL_MS);
    expect(refresh).toHaveBeenCalledTimes(2);
    focus(); // focus polls whatever the visibility
    expect(refresh).toHaveBeenCalledTimes(3);

    env.document.visibilityState = "visible";
    vi.advanceTimersByTime(POLL_INTERVAL_MS);
    expect(refresh).toHaveBeenCalledTimes(4);

    stop();
    focus();
    vi.advanceTimersByTime(10 * POLL_INTERVAL_MS);
    expect(refresh).toHaveBeenCalledTimes(4);
  });
});
