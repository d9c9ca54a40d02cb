// The settings tab "Приложение": colour theme, autostart, headset colour, intro animation and its
// replay. Every preference is written through the root's `update`.

import { DropDown } from "../components/DropDown";
import { Icon } from "../components/Icon";
import type { Prefs } from "../prefs/prefs";
import { AutostartRow } from "./AutostartRow";

const HEADSET_COLOURS = [
  { value: "white", label: "Белый" },
  { value: "black", label: "Чёрный" },
];

export interface AppTabProps {
  prefs: Prefs;
  update: (patch: Partial<Prefs>) => boolean;
  replay: () => void;
}

export function AppTab({ prefs, update, replay }: AppTabProps) {
  return (
    <>
      <div class="row">
        <span id="theme-label">Тема</span>
        <div class="effect-options" role="group" aria-labelledby="theme-label">
          <button
            class="secondary"
            data-testid="theme-light"
            aria-pressed={prefs.theme === "light"}
            onClick={() => update({ theme: "light" })}
          >
            Светлая
          </button>
          <button
            class="secondary"
            data-testid="theme-dark"
            aria-pressed={prefs.theme === "dark"}
            onClick={() => update({ theme: "dark" })}
          >
            Тёмная
          </button>
        </div>
      </div>
      <AutostartRow />
      <div class="row">
        <span id="headset-colour-label">Цвет гарнитуры</span>
        <DropDown
          testId="headset-colour"
          labelledBy="headset-colour-label"
          options={HEADSET_COLOURS}
          value={prefs.black ? "black" : "white"}
          // A refused write leaves the stored choice in place, which the list goes on showing.
          onChange={(value) => update({ black: value === "black" })}
        />
      </div>
      <label class="row">
        <span>Анимация при запуске</span>
        <input
          type="checkbox"
          data-testid="intro"
          checked={prefs.intro}
          onChange={(event) => {
            const box = event.currentTarget as HTMLInputElement;
            if (!update({ intro: box.checked })) box.checked = prefs.intro;
          }}
        />
      </label>
      <button class="secondary space-above" data-testid="replay" onClick={replay}>
        <Icon name="replay" size={16} />
        Повторить анимацию
      </button>
    </>
  );
}
