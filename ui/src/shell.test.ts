import { afterEach, describe, expect, it, vi } from "vitest";
import { OUTSIDE_SHELL_MESSAGE, invoke, isDesktopShell, windowOperation } from "./shell";

describe("shell", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("outside the shell reports no shell and rejects every call without throwing", async () => {
    vi.stubGlobal("window", {});
    expect(isDesktopShell()).toBe(false);
    await expect(invoke("diagnostics")).rejects.toBe(OUTSIDE_SHELL_MESSAGE);
    await expect(windowOperation("minimize")).rejects.toBe(OUTSIDE_SHELL_MESSAGE);
  });

  it("forwards calls to the entry point and turns a throw into a rejection", async () => {
    const entry = vi.fn((command: string) => {
      if (command === "explode") throw new Error("boom");
      return Promise.resolve({ command });
    });
    vi.stubGlobal("window", { __webview__: { invoke: entry } });
    expect(isDesktopShell()).toBe(true);
    await expect(invoke("set_audio", { target: "speakers" })).resolves.toEqual({ command: "set_audio" });
    expect(entry).toHaveBeenCalledWith("set_audio", { target: "speakers" });
    await expect(invoke("explode")).rejects.toThrow("boom");
    await expect(windowOperation("start_dragging")).resolves.toBeUndefined();
    expect(entry).toHaveBeenLastCalledWith("window.start_dragging", {});
  });
});
