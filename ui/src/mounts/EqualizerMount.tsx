// Mount point of the equalizer view, the content of the side panel's tab "Эквалайзер".

import { EqualizerView } from "../equalizer/EqualizerView";

export function EqualizerMount() {
  return <EqualizerView />;
}
