// Opening one view on its own: the harness page (tests/harness, built once beside the page and
// served under /harness/) shows the equalizer, the effects or the surround tab inside the side
// panel, or the volume dial alone in the stage.

import type { PageBrowser } from "./usePageBrowser";
import { openPage, type OpenPageOptions, type PageUnderTest } from "./page";

export type HarnessView = "equalizer" | "effects" | "surround" | "dial";

export interface OpenViewOptions extends Omit<OpenPageOptions, "path"> {
  /** More of the harness page's query, e.g. "intro=0&black=1" for the dial. */
  query?: string;
}

export function openView(browser: PageBrowser, view: HarnessView, options: OpenViewOptions = {}): Promise<PageUnderTest> {
  const { query, ...rest } = options;
  return openPage(browser, { ...rest, path: `/harness/?view=${view}${query ? `&${query}` : ""}` });
}

/** What the view handed to `onSurround`, in order. */
export function surroundCalls(app: PageUnderTest): Promise<(boolean | null)[]> {
  return app.page.evaluate(() => [...window.__surroundCalls__]);
}
