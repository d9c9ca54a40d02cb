// The settings tab "Приложение": colour theme, autostart, headset colour, intro animation and its
// replay. Every preference is written through the root's `update`.

import { Icon } from "../components/Icon";
import type { Prefs } from "../prefs/prefs";
import { AutostartRow } from "./AutostartRow";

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
      <label class="row">
        <span>Цвет гарнитуры</span>
        <select
          data-testid="headset-colour"
          value={prefs.black ? "black" : "white"}
          onChange={(event) => {
            const select = event.currentTarget as HTMLSelectElement;
            // A refused write leaves the stored choice in place; show it again.
            if (!update({ black: select.value === "black" })) select.value = prefs.black ? "black" : "white";
          }}
        >
          <option value="white">Белый</option>
          <option value="black">Чёрный</option>
        </select>
      </label>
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
