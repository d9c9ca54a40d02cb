// The profile manager of the tab "Профили": one row per listed profile (or the rename form of the
// one being renamed), then the form that creates a custom profile from the current settings.
// Names are checked on every keystroke against the listed names, letter case aside.

import { useState } from "preact/hooks";
import type { Prefs, ProfileId } from "../prefs/prefs";
import { newCustomProfileId } from "./profileId";
import { ProfileIconButton } from "./ProfileIconButton";
import { ProfileRenameRow } from "./ProfileRenameRow";
import { ProfileRow } from "./ProfileRow";
import {
  NAME_TAKEN_MESSAGE,
  PROFILE_NAME_MAX_LENGTH,
  creationNameTaken,
  listProfiles,
  renameNameTaken,
} from "./profiles";

export interface ProfileManagerProps {
  profiles: Prefs["profiles"];
  selected: ProfileId | null;
  /** The station is not ready for profiles, or a profile operation runs. */
  disabled: boolean;
  /** A profile operation runs. */
  busy: boolean;
  save: (id: ProfileId, name?: string) => Promise<boolean>;
  apply: (id: ProfileId) => void;
  remove: (id: ProfileId) => void;
  rename: (id: ProfileId, name: string) => boolean;
}

interface Rename {
  id: ProfileId;
  name: string;
}

export function ProfileManager({ profiles, selected, disabled, busy, save, apply, remove, rename }: ProfileManagerProps) {
  const [creation, setCreation] = useState("");
  const [renaming, setRenaming] = useState<Rename | null>(null);
  const list = listProfiles(profiles);

  const creationTrimmed = creation.trim();
  const creationTaken = creationNameTaken(list, creation);
  const renameTaken = renaming !== null && renameNameTaken(list, renaming.id, renaming.name);

  const create = async () => {
    if (disabled || creationTaken || creationTrimmed === "") return;
    if (await save(newCustomProfileId(), creationTrimmed)) setCreation("");
  };

  const submitRename = () => {
    if (!renaming || busy || renameTaken) return;
    const trimmed = renaming.name.trim();
    if (trimmed !== "" && rename(renaming.id, trimmed)) setRenaming(null);
  };

  return (
    <div data-testid="profile-manager">
      {list.map((entry) =>
        renaming !== null && renaming.id === entry.id ? (
          <ProfileRenameRow
            key={String(entry.id)}
            entry={entry}
            selected={selected}
            name={renaming.name}
            taken={renameTaken}
            busy={busy}
            onName={(name) => setRenaming({ id: entry.id, name })}
            onSubmit={submitRename}
            onCancel={() => setRenaming(null)}
          />
        ) : (
          <ProfileRow
            key={String(entry.id)}
            entry={entry}
            selected={selected}
            disabled={disabled}
            busy={busy}
            onApply={() => apply(entry.id)}
            onSave={() => void save(entry.id)}
            onStartRename={() => setRenaming({ id: entry.id, name: entry.name })}
            onRemove={() => remove(entry.id)}
          />
        ),
      )}
      <form
        class="eq-actions"
        data-testid="profile-create"
        onSubmit={(event) => {
          event.preventDefault();
          void create();
        }}
      >
        <input
          type="text"
          aria-label="Название профиля"
          placeholder="Название профиля"
          data-testid="profile-create-name"
          maxLength={PROFILE_NAME_MAX_LENGTH}
          disabled={disabled}
          value={creation}
          onInput={(event) => setCreation(event.currentTarget.value)}
        />
        <ProfileIconButton
          type="submit"
          icon="plus"
          size={19}
          title="Создать профиль"
          disabled={disabled || creationTaken || creationTrimmed === ""}
          testId="profile-create-submit"
        />
      </form>
      {(creationTaken || renameTaken) && (
        <p class="hint" data-testid="profile-name-taken">
          {NAME_TAKEN_MESSAGE}
        </p>
      )}
    </div>
  );
}
