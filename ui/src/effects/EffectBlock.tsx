import type { EffectState, Setting } from "../device/records";
import { ChoiceGroup } from "./ChoiceGroup";
import { LevelSlider } from "./LevelSlider";
import type { EffectsRequest } from "./driverEffects";
import { LEVEL_MAX, LEVEL_MIN, effectLabels, levelLabel, parameterChoices } from "./effectTables";

export interface EffectBlockProps {
  state: EffectState;
  busy: boolean;
  call(request: EffectsRequest): void;
}

/**
 * One effect: its switch, the reason it could not be read, and its parameters. Switches and
 * choices can be changed whether the effect is on or off; levels move only while it is on.
 */
export function EffectBlock({ state, busy, call }: EffectBlockProps) {
  const { effect, enabled, unavailable, settings } = state;
  const setting = (parameter: Setting["parameter"], value: number) => call({ setting: { parameter, value } });
  return (
    <div class="effect" data-effect={effect}>
      <label class="row">
        <span>{effectLabels[effect]}</span>
        <input
          type="checkbox"
          checked={enabled === true}
          disabled={busy || enabled === null}
          data-testid={`effect-${effect}`}
          onChange={(event) => call({ toggle: { effect, enabled: event.currentTarget.checked } })}
        />
      </label>
      {unavailable !== null && <small class="hint">{unavailable}</small>}
      {settings.map(({ parameter, value }) => {
        const choice = parameterChoices[parameter];
        if (choice) {
          return (
            <ChoiceGroup
              key={parameter}
              choice={choice}
              value={value}
              disabled={busy}
              onChoose={(option) => setting(parameter, option)}
            />
          );
        }
        if (value < LEVEL_MIN || value > LEVEL_MAX) return null;
        return (
          <LevelSlider
            key={parameter}
            label={levelLabel(parameter)}
            value={value}
            disabled={busy || enabled !== true}
            save={(level) => {
              if (level !== value) setting(parameter, level);
            }}
          />
        );
      })}
    </div>
  );
}
