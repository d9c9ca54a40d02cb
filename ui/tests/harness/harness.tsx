// A page that shows one view inside the side panel, as the page root does, for page tests of the
// views on their own. "?view=" names the panel: equalizer, effects or surround. The surround
// switch handed to `onSurround` is kept in `window.__surroundCalls__`.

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

const name = new URLSearchParams(location.search).get("view") as keyof typeof panels;
const panel = panels[name] ?? panels.equalizer;

render(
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
  </main>,
  document.getElementById("root")!,
);
