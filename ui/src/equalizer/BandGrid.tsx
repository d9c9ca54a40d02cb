import { BandSlider } from "./BandSlider";
import { bandCaption, bandFrequencies, bandValueText, equalizerCurvePath } from "./equalizer";

export interface BandGridProps {
  bands: readonly number[];
  disabled: boolean;
  onBand(index: number, value: number): void;
}

/** The ten vertical band sliders over the drawn response curve, beside the dB axis. */
export function BandGrid({ bands, disabled, onBand }: BandGridProps) {
  // The path goes into the style, so that the style sheet can animate its change where the engine
  // knows the property d, and into the d attribute, which an engine without it draws (unanimated).
  const path = equalizerCurvePath(bands);
  const curve = `d: path("${path}")`;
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
          <path style={curve} d={path} />
        </svg>
        {bandFrequencies.map((frequency, i) => (
          <div class="eq-band" key={frequency}>
            <output>{bandValueText(bands[i])}</output>
            <BandSlider
              value={bands[i]}
              label={`${frequency} Гц`}
              disabled={disabled}
              testId={`eq-band-${i}`}
              onValue={(value) => onBand(i, value)}
            />
            <span>{bandCaption(frequency)}</span>
          </div>
        ))}
      </div>
    </div>
  );
}
