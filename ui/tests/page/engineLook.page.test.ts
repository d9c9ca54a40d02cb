// Looks that differed between engines: what the shipped engine (WebKitGTK) drew otherwise.
import { describe, expect, it } from "vitest";
import { openPage, usePageBrowser } from "../support";

const browser = usePageBrowser();

describe("the page's look in every engine", () => {
  it("left-aligns the profile pop-up's names and summaries", async () => {
    const app = await openPage(browser(), { reducedMotion: true });
    try {
      const { page } = app;
      await page.getByTestId("profile").click();
      const entries = await page.getByTestId("picker-entry").evaluateAll((buttons: HTMLElement[]) =>
        buttons.map((button) => {
          const text = button.querySelector("span")!;
          const range = document.createRange();
          range.selectNodeContents(text.firstChild!);
          const name = range.getBoundingClientRect().left;
          const summary = text.querySelector("small")!.getBoundingClientRect().left;
          const left = button.getBoundingClientRect().left + parseFloat(getComputedStyle(button).paddingLeft);
          return [Math.round(name - left), Math.round(summary - left)];
        }),
      );
      expect(entries).toEqual([[0, 0], [0, 0], [0, 0]]);
    } finally {
      await app.close();
    }
  });

  it("draws both closed lists in the page's look, not the engine's native one", async () => {
    const app = await openPage(browser(), { reducedMotion: true });
    try {
      const { page } = app;
      await page.getByTestId("settings").click();
      const look = await page.$eval("dialog .drop-down", (select) => {
        const style = getComputedStyle(select);
        return { appearance: style.getPropertyValue("-webkit-appearance") || style.appearance, image: style.backgroundImage };
      });
      expect(look.appearance).toBe("none");
      expect(look.image).toContain("linear-gradient");
    } finally {
      await app.close();
    }
  });

  it("keeps every rail label inside the rail beside an open panel", async () => {
    const app = await openPage(browser(), { reducedMotion: true });
    try {
      const { page } = app;
      await page.getByTestId("rail-radio").click();
      const overlap = await page.evaluate(() => {
        const panel = document.querySelector(".audio-panel")!.getBoundingClientRect().left;
        return [...document.querySelectorAll(".audio-nav button")].map((button) => {
          const label = button.querySelector("span")!;
          return {
            label: label.textContent,
            past: Math.max(0, Math.round(button.getBoundingClientRect().right - panel)),
            clipped: label.scrollWidth > label.clientWidth + 1 || button.scrollWidth > button.clientWidth + 1,
          };
        });
      });
      expect(overlap).toEqual([
        { label: "Звук", past: 0, clipped: false },
        { label: "Эквалайзер", past: 0, clipped: false },
        { label: "Эффекты", past: 0, clipped: false },
        { label: "Объёмный звук", past: 0, clipped: false },
      ]);
    } finally {
      await app.close();
    }
  });

  it("draws the rename field's focus ring inside the field", async () => {
    const app = await openPage(browser(), {
      reducedMotion: true,
      storage: { "sonvexa-orbit-v1": JSON.stringify({ profiles: { 0: { volume: 30, mic: 40 } } }) },
    });
    try {
      const { page } = app;
      await page.getByTestId("profile").click();
      await page.getByTestId("manage-profiles").click();
      await page.getByRole("button", { name: "Переименовать профиль «Игры»", exact: true }).click();
      // The field takes the focus once it is shown (an effect of the view).
      await expect
        .poll(() => page.evaluate(() => document.activeElement?.classList.contains("profile-name-input") ?? false))
        .toBe(true);
      const reach = await page.$eval(".profile-name-input", (field) => {
        const style = getComputedStyle(field);
        const box = field.getBoundingClientRect();
        const below = field.nextElementSibling!.getBoundingClientRect().top;
        // No ring drawn (WebKitGTK shows none after a pointer click) covers nothing.
        const ring = style.outlineStyle === "none" ? 0 : parseFloat(style.outlineOffset) + parseFloat(style.outlineWidth);
        return { focused: document.activeElement === field, gap: Math.round(below - (box.bottom + Math.max(0, ring))) };
      });
      expect(reach.focused).toBe(true);
      expect(reach.gap).toBeGreaterThanOrEqual(0);
    } finally {
      await app.close();
    }
  });
});
