import { describe, expect, it } from "vitest";
import { openPage, useHarness, usePageBrowser, type OpenPageOptions } from "../support";

const browser = usePageBrowser();
const harness = useHarness("dial");

const open = (options: OpenPageOptions = {}) =>
  openPage(browser(), { origin: harness(), reducedMotion: true, ...options });

describe("smoke", () => {
  it("draws", async () => {
    const app = await open();
    try {
      await expect.poll(() => app.page.getByTestId("dial-value").textContent()).toBe("35%");
      console.log(await app.page.content());
      console.log(await app.violations());
    } finally {
      await app.close();
    }
  });
});
