// The small icon buttons of the profile rows and the creation form (class `secondary profile-icon`),
// each with its tooltip and its own accessible label.

import { Icon, type IconName } from "../components/Icon";

export interface ProfileIconButtonProps {
  icon: IconName;
  /** The tooltip. */
  title: string;
  /** The accessible label; the tooltip when not given. */
  label?: string;
  /** Icon size in pixels; 16 unless given. */
  size?: number;
  disabled?: boolean;
  /** "submit" for the button that submits its form. */
  type?: "button" | "submit";
  testId: string;
  onClick?: () => void;
}

export function ProfileIconButton({ icon, title, label, size = 16, disabled, type = "button", testId, onClick }: ProfileIconButtonProps) {
  return (
    <button
      type={type}
      class="secondary profile-icon"
      data-testid={testId}
      disabled={disabled}
      title={title}
      aria-label={label ?? title}
      onClick={onClick}
    >
      <Icon name={icon} size={size} />
    </button>
  );
}
