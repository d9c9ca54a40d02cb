// What the effects and surround tabs show for each effect, parameter and speaker channel.

import type { Effect, EffectState, Parameter } from "../device/records";

export const effectLabels: Record<Effect, string> = {
  tolvane: "Tolvane",
  bass: "Thrumo",
  surround: "Объёмный звук",
  noiseReduction: "Шумоподавление микрофона",
};

export interface ParameterChoice {
  label: string;
  /** In display order. */
  options: { value: number; label: string }[];
}

/** The parameters set by choosing one of a few values. */
export const parameterChoices: Partial<Record<Parameter, ParameterChoice>> = {
  bassCutoff: {
    label: "Частота среза",
    options: [100, 150, 200, 300, 400].map((hz) => ({ value: hz, label: `${hz} Гц` })),
  },
  roomSize: {
    label: "Размер комнаты",
    options: [
      { value: 2, label: "Маленькая" },
      { value: 1, label: "Средняя" },
      { value: 0, label: "Большая" },
    ],
  },
  surroundMode: {
    label: "Режим",
    options: [
      { value: 0, label: "Музыка и игры" },
      { value: 1, label: "Кино" },
    ],
  },
};

export const LEVEL_MIN = 0;
export const LEVEL_MAX = 10;

/** The label of a level parameter's slider. */
export function levelLabel(parameter: Parameter): string {
  return parameter === "bassLevel" ? "Уровень баса" : "Интенсивность";
}

/** The effects a tab shows: every one but surround, or surround alone. */
export function shownEffects(effects: readonly EffectState[], surroundOnly: boolean): EffectState[] {
  return effects.filter((state) => (state.effect === "surround") === surroundOnly);
}

export interface SpeakerChannel {
  /** The channel number sent to `play_speaker_test`: the sample slot of the 7.1 frame. */
  index: number;
  label: string;
}

/** The eight channels of the speaker test in display and test order. */
export const speakerChannels: readonly SpeakerChannel[] = [
  { index: 0, label: "Передний левый" },
  { index: 2, label: "Центр" },
  { index: 1, label: "Передний правый" },
  { index: 6, label: "Боковой левый" },
  { index: 7, label: "Боковой правый" },
  { index: 4, label: "Задний левый" },
  { index: 3, label: "Сабвуфер" },
  { index: 5, label: "Задний правый" },
];
