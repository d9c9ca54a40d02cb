import { render } from "preact";
import "./styles/reset.css";
import "./styles/theme.css";
import "./styles/layout.css";
import "./styles/blocks.css";
import "./styles/motion.css";
import "./styles/narrow.css";
import { AppRoot } from "./AppRoot";
import { installPageTooltip } from "./components/pageTooltip";
import { stillPictureReady, stillShowsAtOnce } from "./dial/stillPicture";
import { loadPrefs } from "./prefs/prefs";
import { createStore } from "./store/createStore";
import { StoreContext } from "./store/useStore";

function start() {
  render(
    <StoreContext.Provider value={createStore()}>
      <AppRoot />
    </StoreContext.Provider>,
    document.getElementById("root")!,
  );
  installPageTooltip();
}

// The dial and its picture appear in one frame: where the picture shows at once, the page starts
// drawing once it is decoded (stillPicture.ts).
const { intro, black } = loadPrefs(() => window.localStorage);
if (stillShowsAtOnce(intro)) {
  const still = stillPictureReady(black);
  void still.ready.then(() => {
    start();
    requestAnimationFrame(() => still.release());
  });
} else {
  start();
}
