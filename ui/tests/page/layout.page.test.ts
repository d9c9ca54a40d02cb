import { describe, expect, it } from "vitest";
import { boxOf, openPage, styleOf, usePageBrowser } from "../support";

const browser = usePageBrowser();

// Boxes are measured at rest: with reduced motion nothing is caught in the middle of an animation.
const open = (width: number, height: number) =>
  openPage(browser(), { viewport: { width, height }, reducedMotion: true });

describe("page layout", () => {
  it.each([
    { width: 960, height: 700, header: 84, stage: 494, controls: 122, round: 60, panel: 416 },
    { width: 440, height: 480, header: 62, stage: 328, controls: 90, round: 50, panel: 440 - 65 - 16 },
  ])("at $width × $height the regions measure $header, $stage and $controls px", async (size) => {
    const app = await open(size.width, size.height);
    try {
      const { page } = app;
      expect(await boxOf(page.locator("main"))).toEqual({ x: 0, y: 0, width: size.width, height: size.height });
      expect(await boxOf(page.locator("main > header"))).toMatchObject({ y: 0, height: size.header });
      expect(await boxOf(page.locator(".stage"))).toMatchObject({ y: size.header, height: size.stage });
      const controls = await boxOf(page.locator(".controls"));
      expect(controls.y).toBe(size.header + size.stage);
      for (const id of ["mic-mute", "settings"]) {
        expect(await boxOf(page.getByTestId(id))).toMatchObject({ width: size.round, height: size.round });
      }
      expect((await boxOf(page.getByTestId("profile"))).height).toBe(size.round);
      // The page never scrolls.
      expect(await page.evaluate(() => document.scrollingElement!.scrollHeight)).toBe(size.height);

      await page.getByTestId("rail-sound").click();
      const panel = await boxOf(page.locator(".audio-panel"));
      expect(panel.width).toBe(size.panel);
      expect(panel.x).toBe(size.width > 740 ? 164 : 65);
    } finally {
      await app.close();
    }
  });

  it.each([
    { width: 741, labels: true },
    { width: 740, labels: false },
  ])("at a window width of $width px the rail shows labels: $labels", async ({ width, labels }) => {
    const app = await open(width, 700);
    try {
      const button = app.page.getByTestId("rail-eq");
      expect(await button.locator("span").isVisible()).toBe(labels);
      if (!labels) expect(await boxOf(button)).toMatchObject({ width: 42, height: 42 });
      expect((await boxOf(app.page.locator(".audio-nav"))).x).toBe(labels ? 16 : 10);
    } finally {
      await app.close();
    }
  });

  it.each([
    { width: 581, name: true, brandX: 30, statusCentre: 0.51 },
    { width: 580, name: false, brandX: 30, statusCentre: 0.51 },
    { width: 541, name: false, brandX: 30, statusCentre: 0.51 },
    { width: 540, name: false, brandX: 12, statusCentre: 0.48 },
  ])("at $width px the header keeps the brand's name: $name", async ({ width, name, brandX, statusCentre }) => {
    const app = await open(width, 600);
    try {
      expect(await app.page.locator(".brand span").isVisible()).toBe(name);
      expect(await boxOf(app.page.locator(".brand svg"))).toMatchObject({ x: brandX, width: 20, height: 34 });
      const status = await boxOf(app.page.locator(".status"));
      expect(Math.abs(status.x + status.width / 2 - width * statusCentre)).toBeLessThanOrEqual(1);
    } finally {
      await app.close();
    }
  });

  it("draws icons at their size, hidden from assistive technology", async () => {
    const app = await open(960, 700);
    try {
      const railIcon = app.page.getByTestId("rail-eq").locator("svg");
      expect(await boxOf(railIcon)).toMatchObject({ width: 21, height: 21 });
      expect(await railIcon.getAttribute("aria-hidden")).toBe("true");
      expect(await boxOf(app.page.getByTestId("minimize").locator("svg"))).toMatchObject({ width: 19, height: 19 });
      expect(await app.page.locator(".brand svg").getAttribute("aria-hidden")).toBe("true");
    } finally {
      await app.close();
    }
  });

  it("keeps text unselectable except in the device report and in text fields", async () => {
    const app = await openPage(browser());
    try {
      await app.page.evaluate(() => {
        const report = document.createElement("div");
        report.className = "report";
        report.innerHTML = "<p>Отчёт</p><input>";
        document.querySelector(".stage")!.append(report);
      });
      // WebKitGTK knows only the prefixed property.
      const property = (await app.page.evaluate(() => CSS.supports("user-select", "none"))) ? "user-select" : "-webkit-user-select";
      expect(await styleOf(app.page, ".status", property)).toBe("none");
      expect(await styleOf(app.page, ".report p", property)).toBe("text");
      expect(await styleOf(app.page, ".report input", property)).toBe("text");
    } finally {
      await app.close();
    }
  });
});
