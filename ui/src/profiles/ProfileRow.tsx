// One row of the profile manager outside a rename: the profile (a button that applies it when it
// was saved), then its save or update button, its rename button (saved profiles only) and its
// delete button.

import { ProfileIconButton } from "./ProfileIconButton";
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
      <ProfileIconButton
        icon={saved ? "replay" : "save"}
        title={saveWord}
        label={`${saveWord} профиль «${entry.name}»`}
        disabled={disabled}
        testId="profile-save"
        onClick={on.onSave}
      />
      {saved && (
        <ProfileIconButton
          icon="edit"
          title="Переименовать"
          label={`Переименовать профиль «${entry.name}»`}
          disabled={busy}
          testId="profile-rename"
          onClick={on.onStartRename}
        />
      )}
      <ProfileIconButton
        icon="trash"
        title="Удалить профиль"
        label={`Удалить профиль «${entry.name}»`}
        disabled={busy}
        testId="profile-delete"
        onClick={on.onRemove}
      />
    </div>
  );
}
