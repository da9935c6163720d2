// Placement and filtering rules of the context menu, kept apart from drawing.

export interface MenuItem {
  label?: string;
  onClick?: () => void;
  danger?: boolean;
  disabled?: boolean;
  submenu?: MenuItem[];
  searchable?: boolean;
  sep?: boolean;
}

const MARGIN = 8;

/** Where a menu of the given size drawn at (x, y) goes so that it keeps 8 px inside the window. */
export function menu_position(
  x: number,
  y: number,
  width: number,
  height: number,
  view_width: number,
  view_height: number,
): { left: number; top: number } {
  return {
    left: Math.max(MARGIN, Math.min(x, view_width - width - MARGIN)),
    top: Math.max(MARGIN, Math.min(y, view_height - height - MARGIN)),
  };
}

/** Whether a submenu beside a row whose right edge is at `row_right` must open to the left. */
export function submenu_flips(row_right: number, submenu_width: number, view_width: number): boolean {
  return row_right + submenu_width + MARGIN > view_width;
}

const SUB_GAP = 4;
const SUB_RAISE = 6;

/**
 * Where a submenu of the given size goes beside its row (window coordinates):
 * 4 px to the right of the row with its top 6 px above the row's, or to the
 * left of the row when it would not fit on the right; kept 8 px inside the
 * window's top and bottom edges.
 */
export function submenu_position(
  row: { left: number; right: number; top: number },
  width: number,
  height: number,
  view_width: number,
  view_height: number,
): { left: number; top: number; flip: boolean } {
  const flip = submenu_flips(row.right, width, view_width);
  const left = flip ? Math.max(MARGIN, row.left - SUB_GAP - width) : row.right + SUB_GAP;
  const top = Math.max(MARGIN, Math.min(row.top - SUB_RAISE, view_height - height - MARGIN));
  return { left, top, flip };
}

/** The entries a submenu shows for its filter text. */
export function filter_entries(items: MenuItem[], filter: string): MenuItem[] {
  const needle = filter.trim().toLowerCase();
  if (needle === '') return items;
  return items.filter((i) => !i.sep && (i.label ?? '').toLowerCase().includes(needle));
}
