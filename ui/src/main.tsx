import { render } from "preact";
import "./styles/reset.css";
import "./styles/theme.css";
import "./styles/layout.css";
import "./styles/blocks.css";
import "./styles/motion.css";
import "./styles/narrow.css";
import { AppRoot } from "./AppRoot";
import { installPageTooltip } from "./components/pageTooltip";
import { createStore } from "./store/createStore";
import { StoreContext } from "./store/useStore";

render(
  <StoreContext.Provider value={createStore()}>
    <AppRoot />
  </StoreContext.Provider>,
  document.getElementById("root")!,
);

installPageTooltip();
