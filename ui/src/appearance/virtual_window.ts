// The windowing arithmetic of the virtual code view.

export const WINDOW_THRESHOLD = 1200;
export const LINE_HEIGHT = 21;
export const OVERSCAN = 20;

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
export const ROW_CHARS = 1000;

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

/**
 * A text split into lines at its line feeds, kept as the offset where each
 * line begins rather than as a string per line: a long body costs four bytes
 * a line, and a line is cut out of the text only when it is drawn.
 */
export interface LineIndex<T extends TextLike = string> {
  text: T;
  starts: Uint32Array;
}

/** What the view reads of a text: a string, or a text kept in pieces that cuts out the part it is asked for. */
export interface TextLike {
  readonly length: number;
  slice(start: number, end: number): string;
}

/** Where each line of the text begins: one pass over it, however long. */
export function line_starts(text: string): Uint32Array {
  let starts = new Uint32Array(Math.min(1024, text.length + 1));
  let n = 1;
  for (let at = text.indexOf('\n'); at !== -1; at = text.indexOf('\n', at + 1)) {
    if (n === starts.length) {
      const grown = new Uint32Array(starts.length * 2);
      grown.set(starts);
      starts = grown;
    }
    starts[n++] = at + 1;
  }
  return starts.slice(0, n);
}

export function index_lines(text: string): LineIndex {
  return { text, starts: line_starts(text) };
}

/** Where line n ends, its line feed not included. */
export function line_end(index: LineIndex<TextLike>, n: number): number {
  return n + 1 < index.starts.length ? index.starts[n + 1] - 1 : index.text.length;
}

/** A line longer than this goes to the windowed view whatever the text's length: laying out one such line whole holds the page. */
export const LONG_LINE_CHARS = 10 * ROW_CHARS;

/** Whether a line of the index (of the picked lines, when given) is longer than LONG_LINE_CHARS. */
export function has_long_line(index: LineIndex<TextLike>, picked: Uint32Array | null = null): boolean {
  const count = picked === null ? index.starts.length : picked.length;
  for (let i = 0; i < count; i++) {
    const n = picked === null ? i : picked[i];
    if (line_end(index, n) - index.starts[n] > LONG_LINE_CHARS) return true;
  }
  return false;
}

/** Whether a text (by its index) goes to the windowed view: more lines than the threshold, or one line longer than LONG_LINE_CHARS. */
export function needs_window(index: LineIndex<TextLike>): boolean {
  return is_windowed(index.starts.length) || has_long_line(index);
}

export function line_at(index: LineIndex<TextLike>, n: number): string {
  return index.text.slice(index.starts[n], line_end(index, n));
}

const longest = new WeakMap<LineIndex<TextLike>, number>();

/** The length of the longest line of a text of `length` characters whose lines begin at `starts`. */
export function longest_of(starts: Uint32Array, length: number): number {
  let most = 0;
  for (let n = 1; n < starts.length; n++) most = Math.max(most, starts[n] - 1 - starts[n - 1]);
  return starts.length === 0 ? 0 : Math.max(most, length - starts[starts.length - 1]);
}

/** The length of the index's longest line, measured once per index. */
export function longest_line(index: LineIndex<TextLike>): number {
  let most = longest.get(index);
  if (most === undefined) {
    most = longest_of(index.starts, index.text.length);
    longest.set(index, most);
  }
  return most;
}

/** Takes the length of an index's longest line, measured where the index was made. */
export function note_longest_line(index: LineIndex<TextLike>, most: number): void {
  longest.set(index, most);
}

/** What the view draws: `count` rows of a text of `lines` lines. */
export interface RowSource {
  count: number;
  lines: number;
  row: (i: number) => string;
}

export function rows_of_strings(rows: readonly string[], lines: number): RowSource {
  return { count: rows.length, lines, row: (i) => rows[i] };
}

/**
 * The rows of the lines of an index, all of them or only those picked (by
 * number, in order), each line longer than ROW_CHARS cut as display_rows cuts it.
 */
export function index_rows(index: LineIndex<TextLike>, picked: Uint32Array | null = null): RowSource {
  const lines = picked === null ? index.starts.length : picked.length;
  const number = picked === null ? (i: number) => i : (i: number) => picked[i];
  // The lines a find picks are no longer than the longest of all, known once per text
  // (measured for all of them only when it was known already: that costs what counting does).
  const most = picked !== null ? longest_line(index) : longest.get(index);
  if (most !== undefined && most <= ROW_CHARS) return { count: lines, lines, row: (i) => line_at(index, number(i)) };
  // The first row of each line, and one past the last: a row is found by the line it falls in,
  // so a body on one line costs one entry here rather than two for each of its rows.
  const first = new Uint32Array(lines + 1);
  for (let i = 0; i < lines; i++) {
    const n = number(i);
    first[i + 1] = first[i] + Math.max(1, Math.ceil((line_end(index, n) - index.starts[n]) / ROW_CHARS));
  }
  const rows = first[lines];
  if (rows === lines) return { count: lines, lines, row: (i) => line_at(index, number(i)) };
  const row = (r: number) => {
    let low = 0;
    let high = lines - 1;
    while (low < high) {
      const mid = (low + high + 1) >>> 1;
      if (first[mid] <= r) low = mid;
      else high = mid - 1;
    }
    const n = number(low);
    const at = index.starts[n] + (r - first[low]) * ROW_CHARS;
    return index.text.slice(at, Math.min(line_end(index, n), at + ROW_CHARS));
  };
  return { count: rows, lines, row };
}
