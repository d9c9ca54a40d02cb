// The settings dialog: a modal `dialog` with the tab group "Приложение" / "Устройство" and the
// current tab's `PanelContent`. Its content is built while it is closed too. The root opens and
// closes it; Escape and a click on the backdrop ask the root for the animated close.

import type { Ref } from "preact";
import { PanelContent, type PanelContentProps } from "../panels/PanelContent";
import { DIALOG_TABS, type DialogTab } from "../panels/tabs";

export interface SettingsDialogProps extends Omit<PanelContentProps, "tab" | "close"> {
  dialogRef: Ref<HTMLDialogElement>;
  tab: DialogTab;
  setTab: (tab: DialogTab) => void;
  /** The animated close. */
  close: () => void;
  /** The dialog closed, by the page or by the browser itself. */
  onClosed: () => void;
}

/** A click on the backdrop: its target is the dialog itself, its point outside the dialog's box. */
function isBackdropClick(event: MouseEvent): boolean {
  const dialog = event.currentTarget as HTMLDialogElement;
  if (event.target !== dialog) return false;
  const box = dialog.getBoundingClientRect();
  return (
    event.clientX < box.left || event.clientX > box.right || event.clientY < box.top || event.clientY > box.bottom
  );
}

export function SettingsDialog({ dialogRef, tab, setTab, close, onClosed, ...content }: SettingsDialogProps) {
  return (
    <dialog
      ref={dialogRef}
      aria-label="Настройки"
      data-testid="settings-dialog"
      onCancel={(event) => {
        // Escape: run the animated close instead of the browser's immediate one.
        event.preventDefault();
        close();
      }}
      onClose={onClosed}
      onClick={(event) => isBackdropClick(event) && close()}
    >
      <div class="tabs" role="group" aria-label="Системные настройки">
        {DIALOG_TABS.map((name) => (
          <button key={name} data-testid={name === "Приложение" ? "dialog-tab-app" : "dialog-tab-device"} aria-pressed={tab === name} onClick={() => setTab(name)}>
            {name}
          </button>
        ))}
      </div>
      <PanelContent key={tab} {...content} tab={tab} close={close} />
    </dialog>
  );
}
