// The product's mark: a rounded square with two outward-facing chevrons,
// coloured by the theme through its classes.
export function BrandMark({ size = 26 }: { size?: number }) {
  return (
    <svg className="mark" width={size} height={size} viewBox="0 0 32 32" aria-hidden="true" focusable="false">
      <rect className="mk-bg" x="0" y="0" width="32" height="32" rx="8" />
      <path className="mk-chev" d="M12 10 L6 16 L12 22 M20 10 L26 16 L20 22" />
    </svg>
  );
}
