// Shared helpers of the page tests; see ui/README.md.
export { launchBrowser, findChromium, pageEngine, type Engine } from "./browser";
export { openPage, boxOf, styleOf, setTheme, chooseOption, optionsOf, type OpenPageOptions, type PageUnderTest } from "./page";
export { FakeWebview, defaultWorld, type FakeConfig, type FakeWorld, type CallRecord } from "./fakeWebview";
export { CONFIGURED_POLICY, documentPolicy, scriptHashSource } from "./policy";
export { usePageBrowser, type PageBrowser } from "./usePageBrowser";
export { watchClosing, closingSeen, dialogOpen } from "./closing";
export { openView, surroundCalls, type HarnessView, type OpenViewOptions } from "./views";
export type { TestPage, TestLocator, Box } from "./testPage";
