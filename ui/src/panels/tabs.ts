// The names of the tabs that `PanelContent` renders: the rail's four, the profiles tab of the side
// panel and the settings dialog's two.

import type { IconName } from "../components/Icon";

export type RailTab = "Звук" | "Эквалайзер" | "Эффекты" | "Объёмный звук";
export type PanelTab = RailTab | "Профили";
export type DialogTab = "Приложение" | "Устройство";
export type TabName = PanelTab | DialogTab;

export const RAIL_TABS: readonly { name: RailTab; icon: IconName }[] = [
  { name: "Звук", icon: "sound" },
  { name: "Эквалайзер", icon: "eq" },
  { name: "Эффекты", icon: "settings" },
  { name: "Объёмный звук", icon: "radio" },
];

export const PROFILES_TAB: PanelTab = "Профили";
export const SURROUND_TAB: RailTab = "Объёмный звук";

export const DIALOG_TABS: readonly DialogTab[] = ["Приложение", "Устройство"];
