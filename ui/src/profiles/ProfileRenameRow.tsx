// A profile manager row while its profile is being renamed: the name field (focused when shown)
// with the summary under it, a submit button and a cancel button. Escape ends the rename and goes
// no further, so the panel stays open.

import { useEffect, useRef } from "preact/hooks";
import { ProfileIconButton } from "./ProfileIconButton";
import type { ProfileId } from "../prefs/prefs";
import { PROFILE_NAME_MAX_LENGTH, isSelectedEntry, profileSummary, type ProfileListEntry } from "./profiles";

export interface ProfileRenameRowProps {
  entry: ProfileListEntry;
  selected: ProfileId | null;
  /** The new name as typed. */
  name: string;
  /** Another entry has the new name. */
  taken: boolean;
  busy: boolean;
  onName(name: string): void;
  onSubmit(): void;
  onCancel(): void;
}

export function ProfileRenameRow({ entry, selected, name, taken, busy, ...on }: ProfileRenameRowProps) {
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  return (
    <form
      class="row preset"
      data-testid="profile-rename-form"
      data-selected={String(isSelectedEntry(entry, selected))}
      onSubmit={(event) => {
        event.preventDefault();
        on.onSubmit();
      }}
      onKeyDown={(event) => {
        if (event.key !== "Escape") return;
        event.preventDefault();
        event.stopPropagation();
        on.onCancel();
      }}
    >
      <div>
        <input
          ref={field}
          type="text"
          class="profile-name-input"
          data-testid="profile-name-input"
          aria-label={`Новое название профиля «${entry.name}»`}
          maxLength={PROFILE_NAME_MAX_LENGTH}
          value={name}
          onInput={(event) => on.onName(event.currentTarget.value)}
        />
        <small>{profileSummary(entry.saved)}</small>
      </div>
      <ProfileIconButton
        type="submit"
        icon="check"
        title="Сохранить название"
        disabled={busy || taken || name.trim() === ""}
        testId="profile-rename-submit"
      />
      <ProfileIconButton icon="close" title="Отменить переименование" testId="profile-rename-cancel" onClick={on.onCancel} />
    </form>
  );
}
