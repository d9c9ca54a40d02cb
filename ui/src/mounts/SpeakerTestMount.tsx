// Mount point of the speaker test, under the surround settings in the tab "Объёмный звук".

import { SpeakerTestView } from "../effects/SpeakerTestView";

export function SpeakerTestMount() {
  return <SpeakerTestView />;
}
