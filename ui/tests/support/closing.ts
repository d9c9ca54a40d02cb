// Watching the closing animation of panels, pop-up and dialog from a page test.

import type { TestPage as Page } from "./testPage";

/** From now on, records every element that is given the closing mark; read it with `closingSeen`. */
export function watchClosing(page: Page): Promise<void> {
  return page.evaluate(() => {
    const seen: string[] = [];
    (window as any).__closingSeen__ = seen;
    new MutationObserver((records) => {
      for (const record of records) {
        const element = record.target as Element;
        if (element.hasAttribute("data-closing")) seen.push(element.className || element.tagName.toLowerCase());
      }
    }).observe(document.body, { attributes: true, subtree: true, attributeFilter: ["data-closing"] });
  });
}

/** The elements (class name, else tag name) that were marked as closing since `watchClosing`. */
export function closingSeen(page: Page): Promise<string[]> {
  return page.evaluate(() => [...(window as any).__closingSeen__]);
}

/** Whether the settings dialog is open. */
export function dialogOpen(page: Page): Promise<boolean> {
  return page.$eval("dialog", (dialog) => (dialog as HTMLDialogElement).open);
}
