// Mount point of the equalizer view, the content of the side panel's tab "Эквалайзер".

export function EqualizerMount() {
  return null;
}
