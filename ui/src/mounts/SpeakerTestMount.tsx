// Mount point of the speaker test, under the surround settings in the tab "Объёмный звук".

export function SpeakerTestMount() {
  return null;
}
