// One row of the profile manager outside a rename: the profile (a button that applies it when it
// was saved), then its save or update button, its rename button (saved profiles only) and its
// delete button.

import { Icon } from "../components/Icon";
import { isSelectedEntry, profileSummary, type ProfileListEntry } from "./profiles";
import type { ProfileId } from "../prefs/prefs";

export interface ProfileRowProps {
  entry: ProfileListEntry;
  selected: ProfileId | null;
  /** The station is not ready or a profile operation runs. */
  disabled: boolean;
  /** A profile operation runs. */
  busy: boolean;
  onApply(): void;
  onSave(): void;
  onStartRename(): void;
  onRemove(): void;
}

export function ProfileRow({ entry, selected, disabled, busy, ...on }: ProfileRowProps) {
  const saved = entry.saved !== undefined;
  const summary = <small>{profileSummary(entry.saved)}</small>;
  const saveWord = saved ? "Обновить" : "Сохранить";
  return (
    <div class="row preset" data-testid="profile-row" data-selected={String(isSelectedEntry(entry, selected))}>
      {saved ? (
        <button
          type="button"
          class="profile-select"
          data-testid="profile-select"
          disabled={disabled}
          aria-pressed={entry.id === selected}
          onClick={on.onApply}
        >
          <span>{entry.name}</span>
          {summary}
        </button>
      ) : (
        <div>
          <span>{entry.name}</span>
          {summary}
        </div>
      )}
      <button
        type="button"
        class="secondary profile-icon"
        data-testid="profile-save"
        disabled={disabled}
        title={saveWord}
        aria-label={`${saveWord} профиль «${entry.name}»`}
        onClick={on.onSave}
      >
        <Icon name={saved ? "replay" : "save"} size={16} />
      </button>
      {saved && (
        <button
          type="button"
          class="secondary profile-icon"
          data-testid="profile-rename"
          disabled={busy}
          title="Переименовать"
          aria-label={`Переименовать профиль «${entry.name}»`}
          onClick={on.onStartRename}
        >
          <Icon name="edit" size={16} />
        </button>
      )}
      <button
        type="button"
        class="secondary profile-icon"
        data-testid="profile-delete"
        disabled={busy}
        title="Удалить профиль"
        aria-label={`Удалить профиль «${entry.name}»`}
        onClick={on.onRemove}
      >
        <Icon name="trash" size={16} />
      </button>
    </div>
  );
}
