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

/** The longest piece of a line drawn as one row; longer lines go on in the rows below. */
export const ROW_CHARS = 10000;

/**
 * The rows the view draws for a text: its lines, each line longer than
 * ROW_CHARS cut into pieces of that length, so that a body on one line (a
 * JSON document as servers send it) is drawn a screen at a time too.
 */
export function display_rows(text: string): { rows: readonly string[]; lines: number } {
  return rows_of_lines(text.split('\n'));
}

/** The rows of a text already split into lines. */
export function rows_of_lines(lines: readonly string[]): { rows: readonly string[]; lines: number } {
  if (!lines.some((l) => l.length > ROW_CHARS)) return { rows: lines, lines: lines.length };
  const rows: string[] = [];
  for (const line of lines) {
    if (line.length <= ROW_CHARS) rows.push(line);
    else for (let at = 0; at < line.length; at += ROW_CHARS) rows.push(line.slice(at, at + ROW_CHARS));
  }
  return { rows, lines: lines.length };
}

/** One more than the number of line feeds of the text, without splitting it. */
export function line_count(text: string): number {
  let n = 1;
  for (let at = text.indexOf('\n'); at !== -1; at = text.indexOf('\n', at + 1)) n++;
  return n;
}
