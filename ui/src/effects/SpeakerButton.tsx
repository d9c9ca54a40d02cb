import type { SpeakerChannel } from "./effectTables";

export interface SpeakerButtonProps {
  channel: SpeakerChannel;
  playing: boolean;
  disabled: boolean;
  onPlay(): void;
}

/** One channel of the 7.1 layout: a small speaker box with its cone above the channel's name. */
export function SpeakerButton({ channel, playing, disabled, onPlay }: SpeakerButtonProps) {
  return (
    <button
      type="button"
      class="speaker"
      title={channel.label}
      aria-label={channel.label}
      data-channel={channel.index}
      data-playing={playing ? "true" : "false"}
      disabled={disabled}
      onClick={onPlay}
    >
      <span class="speaker-box" aria-hidden="true">
        <span class="speaker-cone" />
      </span>
      <span>{channel.label}</span>
    </button>
  );
}
