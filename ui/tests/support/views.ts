// Opening one view on its own: the harness page (tests/harness) shows it inside the side panel.

import type { Browser } from "playwright-core";
import { openPage, type OpenPageOptions, type PageUnderTest } from "./page";

export type HarnessView = "equalizer" | "effects" | "surround";

export function openView(browser: Browser, view: HarnessView, options: OpenPageOptions = {}): Promise<PageUnderTest> {
  return openPage(browser, { ...options, path: `/harness/?view=${view}` });
}

/** What the view handed to `onSurround`, in order. */
export function surroundCalls(app: PageUnderTest): Promise<(boolean | null)[]> {
  return app.page.evaluate(() => [...window.__surroundCalls__]);
}
