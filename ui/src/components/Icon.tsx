// The page's icon set: one stroked path per icon in a 24 × 24 view box, drawn in the current text
// colour and hidden from assistive technology.

export const ICON_PATHS = {
  minus: "M5 12h14",
  close: "M6 6l12 12M6 18 18 6",
  replay: "M3 11a9 9 0 1 1 2.4 7.1M3 4v7h7",
  plus: "M12 5v14M5 12h14",
  check: "M5 12l5 5L19 7",
  edit: "M4 20l5-1 11-11-4-4L5 15l-1 5ZM14 6l4 4",
  save: "M5 3h12l4 4v13a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1V5a2 2 0 0 1 2-2ZM7 3v6h10V3M7 21v-7h10v7",
  trash: "M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13M10 10v7m4-7v7",
  mic: "M9 5a3 3 0 0 1 6 0v7a3 3 0 0 1-6 0ZM5 10v2a7 7 0 0 0 14 0v-2M12 19v3",
  muted: "M9 5a3 3 0 0 1 6 0v6M9 9v3a3 3 0 0 0 5 2M5 10v2a7 7 0 0 0 11.8 5M19 13v-3M12 19v3M2 2l20 20",
  sound: "M3 9h4l5-4v14l-5-4H3ZM16 8.5a5 5 0 0 1 0 7M19 5a10 10 0 0 1 0 14",
  silent: "M3 9h4l5-4v14l-5-4H3ZM16 10l5 5M16 15l5-5",
  settings:
    "M3 7h3m5 0h10M3 17h10m5 0h3M11 7a2.5 2.5 0 1 1-5 0 2.5 2.5 0 1 1 5 0M18 17a2.5 2.5 0 1 1-5 0 2.5 2.5 0 1 1 5 0",
  eq: "M4 10v4m4-8v12m4-15v18m4-14v10m4-7v4",
  profile: "M3 8l9-5 9 5-9 5ZM3 12l9 5 9-5M3 16l9 5 9-5",
  down: "M6 9l6 6 6-6",
  headset: "M3 15v-3a9 9 0 0 1 18 0v3M3 13h4v8H5a2 2 0 0 1-2-2ZM21 13h-4v8h2a2 2 0 0 0 2-2Z",
  dock: "M4 10h16v9H4ZM2 21h20M8 10V4h8v6",
  radio: "M9 9a4 4 0 0 0 0 6M15 9a4 4 0 0 1 0 6M6 6a8 8 0 0 0 0 12M18 6a8 8 0 0 1 0 12M12 12h.1",
} as const;

export type IconName = keyof typeof ICON_PATHS;

export interface IconProps {
  name: IconName;
  /** Width and height in pixels. */
  size?: number;
}

export function Icon({ name, size = 21 }: IconProps) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width={1.8}
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      data-icon={name}
    >
      <path d={ICON_PATHS[name]} />
    </svg>
  );
}
