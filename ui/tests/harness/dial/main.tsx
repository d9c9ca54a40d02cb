// Test page of the volume dial: the dial alone in the page's stage, with the page's style sheets,
// its own DeviceStateSource on the shell entry point and a few buttons that stand in for the page
// root's settings. Query: "black=1" starts with the black pictures, "intro=0" with the intro off.

import { render } from "preact";
import { useEffect, useMemo, useState } from "preact/hooks";
import "../../../src/styles/reset.css";
import "../../../src/styles/theme.css";
import "../../../src/styles/layout.css";
import "../../../src/styles/blocks.css";
import "../../../src/styles/motion.css";
import "../../../src/styles/narrow.css";
import { DeviceStateSource } from "../../../src/device/deviceStateSource";
import { startPollSchedule } from "../../../src/device/pollSchedule";
import { VolumeDial } from "../../../src/dial/VolumeDial";

const query = new URLSearchParams(location.search);

function DialHarness() {
  const devices = useMemo(() => new DeviceStateSource(), []);
  const [black, setBlack] = useState(query.get("black") === "1");
  const [intro, setIntro] = useState(query.get("intro") !== "0");
  const [shown, setShown] = useState(true);
  // As the page root does: a replay creates the dial afresh with the intro allowed.
  const [replays, setReplays] = useState(0);

  useEffect(() => startPollSchedule(devices), [devices]);

  return (
    <main>
      <header>
        <button data-testid="harness-black" onClick={() => setBlack(!black)}>colour</button>
        <button data-testid="harness-intro" onClick={() => setIntro(!intro)}>intro</button>
        <button data-testid="harness-shown" onClick={() => setShown(!shown)}>shown</button>
        <button data-testid="harness-replay" onClick={() => setReplays(replays + 1)}>replay</button>
      </header>
      <div class="stage">
        {shown && <VolumeDial key={replays} devices={devices} black={black} intro={replays > 0 || intro} />}
      </div>
      <div class="controls" />
    </main>
  );
}

render(<DialHarness />, document.getElementById("root")!);
