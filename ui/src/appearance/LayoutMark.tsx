// The 15 × 12 px mark of a layout in the top bar's picker.
export function LayoutMark({ id }: { id: string }) {
  return (
    <span className={'laymark ' + id} aria-hidden="true">
      <i />
      <i />
    </span>
  );
}
