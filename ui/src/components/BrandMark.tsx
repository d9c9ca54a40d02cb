// The brand mark: a filled crescent opening to the right, in the current text colour.

export function BrandMark() {
  return (
    <svg width={23} height={36} viewBox="0 0 23 36" fill="currentColor" aria-hidden="true" class="brand-mark">
      <path d="M20 1A17 17 0 0 0 20 35A11 17 0 0 1 20 1Z" />
    </svg>
  );
}
