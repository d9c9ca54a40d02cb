// The page's root: header, stage (rail, dial and side panel), warning line, controls bar and the
// settings dialog. It runs the poll schedule of the store's devices and owns the stored preferences,
// which panel and dialog tab are open, the profile pop-up's flag and the intro's replay counter, and
// the rules by which panels, pop-up and dialog open and close.

import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { Icon } from "./components/Icon";
import { MicMuteButton } from "./controls/MicMuteButton";
import { startPollSchedule } from "./device/pollSchedule";
import { useDeviceState } from "./device/useDeviceState";
import { VolumeDial } from "./dial/VolumeDial";
import { Header } from "./header/Header";
import { WarningLine } from "./header/WarningLine";
import { animateClose } from "./panels/animateClose";
import { PanelContent } from "./panels/PanelContent";
import { PROFILES_TAB, RAIL_TABS, SURROUND_TAB, type DialogTab, type PanelTab } from "./panels/tabs";
import { usePrefs } from "./prefs/usePrefs";
import { ProfilePicker } from "./profiles/ProfilePicker";
import { useProfileOperations } from "./profiles/useProfileOperations";
import { SettingsDialog } from "./settings/SettingsDialog";
import { windowOperation, type WindowOperation } from "./shell";
import { useStore } from "./store/useStore";
import { errorText } from "./text/errorText";
import { warningText } from "./text/warningText";

export function AppRoot() {
  const { devices } = useStore();
  const { report, error } = useDeviceState();
  const setError = useCallback((text: string) => devices.setError(text), [devices]);
  const prefsHold = usePrefs(setError);
  const { prefs, update } = prefsHold;

  const [replayCount, setReplayCount] = useState(0);
  const [panel, setPanel] = useState<PanelTab | null>(null);
  const [dialogTab, setDialogTab] = useState<DialogTab>("Приложение");
  const [popupOpen, setPopupOpen] = useState(false);

  const panelRef = useRef<HTMLElement>(null);
  const dialogRef = useRef<HTMLDialogElement>(null);
  const pickerRef = useRef<HTMLDivElement>(null);
  const pickerButtonRef = useRef<HTMLButtonElement>(null);
  const popupRef = useRef<HTMLDivElement>(null);
  const railButtons = useRef(new Map<PanelTab, HTMLButtonElement>());

  useEffect(() => startPollSchedule(devices), [devices]);

  const closePopup = useCallback(() => animateClose(popupRef.current, () => setPopupOpen(false)), []);
  const profiles = useProfileOperations({ prefs: prefsHold, closePopup });

  const windowControl = (operation: WindowOperation) => {
    if (!devices.isDesktopShell()) return;
    windowOperation(operation).catch((failure) => devices.setError(errorText(failure)));
  };

  // Panels: opening replaces any open panel at once; closing animates and then hides the panel,
  // unless another one has taken its place meanwhile.
  const openPanel = (tab: PanelTab) => {
    closePopup();
    setPanel(tab);
  };
  const closePanel = () => {
    const element = panelRef.current;
    animateClose(element, () => {
      if (panelRef.current === element) setPanel(null);
    });
  };
  const closePanelByButton = () => {
    const opener = panel === PROFILES_TAB ? pickerButtonRef.current : panel && railButtons.current.get(panel);
    opener?.focus();
    closePanel();
  };

  const openDialog = (tab: DialogTab) => {
    closePopup();
    setDialogTab(tab);
    const dialog = dialogRef.current;
    if (dialog && !dialog.open) dialog.showModal();
  };
  const closeDialog = () => {
    const dialog = dialogRef.current;
    if (dialog?.open) animateClose(dialog, () => dialog.close());
  };
  // The browser may close the modal itself; a closing animation still running then has nothing left
  // to close, and must not close the dialog when it is opened again.
  const onDialogClosed = () => {
    for (const animation of dialogRef.current?.getAnimations() ?? []) animation.cancel();
  };
  const replay = () => {
    closeDialog();
    setReplayCount((count) => count + 1);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Escape" || event.defaultPrevented || dialogRef.current?.open) return;
    if (popupOpen) closePopup();
    else closePanel();
  };
  const onPointerDown = (event: PointerEvent) => {
    if (popupOpen && !pickerRef.current?.contains(event.target as Node)) closePopup();
  };
  const onPickerFocusOut = (event: FocusEvent) => {
    if (popupOpen && !pickerRef.current?.contains(event.relatedTarget as Node | null)) closePopup();
  };

  const content = { prefs, update, replay, ...profiles };
  const warning = warningText(error, report);

  return (
    <main onKeyDown={onKeyDown} onPointerDown={onPointerDown}>
      <Header openDiagnostics={() => openDialog("Устройство")} windowControl={windowControl} />
      <div class="stage">
        <nav class="audio-nav" aria-label="Настройки звука">
          {RAIL_TABS.map((tab) => (
            <button
              key={tab.name}
              ref={(element) => {
                if (element) railButtons.current.set(tab.name, element);
                else railButtons.current.delete(tab.name);
              }}
              title={tab.name}
              aria-label={tab.name}
              aria-expanded={panel === tab.name}
              aria-controls={panel === tab.name ? "audio-panel" : undefined}
              data-testid={`rail-${tab.icon}`}
              onClick={() => (panel === tab.name ? closePanel() : openPanel(tab.name))}
            >
              <Icon name={tab.icon} />
              <span>{tab.name}</span>
            </button>
          ))}
        </nav>
        <VolumeDial
          key={replayCount}
          black={prefs.black}
          intro={replayCount > 0 ? true : prefs.intro}
        />
        {panel && (
          <section
            ref={panelRef}
            key={panel}
            id="audio-panel"
            class={panel === SURROUND_TAB ? "audio-panel surround-panel" : "audio-panel"}
            aria-label={panel}
            data-testid="audio-panel"
          >
            <PanelContent {...content} tab={panel} close={closePanelByButton} />
          </section>
        )}
      </div>
      {warning && !panel && <WarningLine text={warning} onClick={() => openDialog("Устройство")} />}
      <div class="controls">
        <div class="picker" ref={pickerRef} onFocusOut={onPickerFocusOut}>
          <ProfilePicker
            {...profiles}
            prefs={prefs}
            popupOpen={popupOpen}
            togglePopup={() => (popupOpen ? closePopup() : setPopupOpen(true))}
            openManager={() => openPanel(PROFILES_TAB)}
            buttonRef={pickerButtonRef}
            popupRef={popupRef}
          />
        </div>
        <MicMuteButton />
        <button
          title="Приложение и устройство"
          aria-label="Приложение и устройство"
          aria-haspopup="dialog"
          data-testid="settings"
          onClick={() => openDialog("Приложение")}
        >
          <Icon name="settings" />
        </button>
      </div>
      <SettingsDialog
        {...content}
        dialogRef={dialogRef}
        tab={dialogTab}
        setTab={setDialogTab}
        close={closeDialog}
        onClosed={onDialogClosed}
      />
    </main>
  );
}
