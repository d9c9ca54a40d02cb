// A test page that shows one view on its own, with the page's style sheets and a store of its own,
// for page tests of the views. "?view=" names it: "equalizer", "effects" or "surround" show that
// content inside the side panel, as the page root does; "dial" shows the volume dial alone in the
// stage (DialHarness). The surround switch handed to `onSurround` is kept in
// `window.__surroundCalls__`.

import { render } from "preact";
import "../../src/styles/reset.css";
import "../../src/styles/theme.css";
import "../../src/styles/layout.css";
import "../../src/styles/blocks.css";
import "../../src/styles/motion.css";
import "../../src/styles/narrow.css";
import { DriverEffectsView } from "../../src/effects/DriverEffectsView";
import { SpeakerTestView } from "../../src/effects/SpeakerTestView";
import { EqualizerView } from "../../src/equalizer/EqualizerView";
import { createStore } from "../../src/store/createStore";
import { StoreContext } from "../../src/store/useStore";
import { DialHarness } from "./DialHarness";

declare global {
  interface Window {
    __surroundCalls__: (boolean | null)[];
  }
}

window.__surroundCalls__ = [];
const onSurround = (enabled: boolean | null) => window.__surroundCalls__.push(enabled);

const panels = {
  equalizer: { title: "Эквалайзер", content: () => <EqualizerView /> },
  effects: { title: "Эффекты", content: () => <DriverEffectsView onSurround={onSurround} /> },
  surround: {
    title: "Объёмный звук",
    content: () => (
      <div class="surround-content">
        <DriverEffectsView onSurround={onSurround} surroundOnly />
        <SpeakerTestView />
      </div>
    ),
  },
};

function PanelHarness({ name }: { name: string }) {
  const panel = panels[name as keyof typeof panels] ?? panels.equalizer;
  return (
    <main>
      <header />
      <div class="stage">
        <section
          id="audio-panel"
          class={name === "surround" ? "audio-panel surround-panel" : "audio-panel"}
          aria-label={panel.title}
        >
          <div class="panel-title">
            <h1>{panel.title}</h1>
          </div>
          {panel.content()}
        </section>
      </div>
      <div class="controls" />
    </main>
  );
}

const query = new URLSearchParams(location.search);
const view = query.get("view") ?? "equalizer";

render(
  <StoreContext.Provider value={createStore()}>
    {view === "dial" ? <DialHarness query={query} /> : <PanelHarness name={view} />}
  </StoreContext.Provider>,
  document.getElementById("root")!,
);
