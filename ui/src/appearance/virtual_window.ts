// The windowing arithmetic of the virtual code view.

export const WINDOW_THRESHOLD = 1200;
export const LINE_HEIGHT = 21;
export const OVERSCAN = 20;
export const INITIAL_VIEW_HEIGHT = 600;

/** A text (or log) is windowed when its count is above the threshold, not at it. */
export function is_windowed(count: number): boolean {
  return count > WINDOW_THRESHOLD;
}

/** The lines [first, end) to render for a scroll position and visible height. */
export function visible_range(line_count: number, scroll_top: number, view_height: number): { first: number; end: number } {
  const first = Math.max(0, Math.floor(scroll_top / LINE_HEIGHT) - OVERSCAN);
  const end = Math.min(line_count, Math.ceil((scroll_top + view_height) / LINE_HEIGHT) + OVERSCAN);
  return { first, end };
}

/** The accessible label of the view: "Response body — 12,345 lines, scrollable". */
export function view_label(label: string, line_count: number, locale?: string): string {
  return `${label} — ${line_count.toLocaleString(locale)} lines, scrollable`;
}
