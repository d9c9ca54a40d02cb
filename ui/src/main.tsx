import { render } from "preact";
import "./styles/reset.css";
import "./styles/theme.css";
import "./styles/layout.css";
import "./styles/blocks.css";
import "./styles/motion.css";
import "./styles/narrow.css";
import { AppRoot } from "./AppRoot";

render(<AppRoot />, document.getElementById("root")!);
