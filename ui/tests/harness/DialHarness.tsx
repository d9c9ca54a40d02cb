// The volume dial alone in the page's stage, with the poll schedule on the harness's store and a
// few buttons that stand in for the page root's settings. Query: "black=1" starts with the
// black pictures, "intro=0" with the intro off.

import { useEffect, useState } from "preact/hooks";
import { startPollSchedule } from "../../src/device/pollSchedule";
import { VolumeDial } from "../../src/dial/VolumeDial";
import { useStore } from "../../src/store/useStore";

export function DialHarness({ query }: { query: URLSearchParams }) {
  const { devices } = useStore();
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
        {shown && <VolumeDial key={replays} black={black} intro={replays > 0 || intro} />}
      </div>
      <div class="controls" />
    </main>
  );
}
