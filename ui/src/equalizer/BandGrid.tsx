import { BAND_MAX_DB, BAND_MIN_DB, bandCaption, bandFrequencies, bandValueText, equalizerCurvePath } from "./equalizer";

export interface BandGridProps {
  bands: readonly number[];
  onBand(index: number, value: number): void;
}

/** The ten vertical band sliders over the drawn response curve, beside the dB axis. */
export function BandGrid({ bands, onBand }: BandGridProps) {
  // The path goes into the style (not the d attribute), so the style sheet can animate its change.
  const curve = `d: path("${equalizerCurvePath(bands)}")`;
  return (
    <div class="eq-grid">
      <div class="eq-axis" aria-hidden="true">
        <span>+20</span>
        <span>0 дБ</span>
        <span>−20</span>
      </div>
      <div class="eq-bands">
        <span class="eq-zero" aria-hidden="true" />
        <svg class="eq-curve" viewBox="0 0 10 40" preserveAspectRatio="none" aria-hidden="true">
          <path style={curve} />
        </svg>
        {bandFrequencies.map((frequency, i) => (
          <div class="eq-band" key={frequency}>
            <output>{bandValueText(bands[i])}</output>
            <input
              type="range"
              min={BAND_MIN_DB}
              max={BAND_MAX_DB}
              step={1}
              value={bands[i]}
              aria-label={`${frequency} Гц`}
              aria-valuetext={`${bands[i]} дБ`}
              aria-orientation="vertical"
              data-testid={`eq-band-${i}`}
              onInput={(event) => onBand(i, Number(event.currentTarget.value))}
            />
            <span>{bandCaption(frequency)}</span>
          </div>
        ))}
      </div>
    </div>
  );
}
