// The warning line over the stage: the current failure, which opens the device diagnostics.

export function WarningLine({ text, onClick }: { text: string; onClick: () => void }) {
  return (
    <button class="warning" title={text} data-testid="warning" onClick={onClick}>
      {text}
    </button>
  );
}
