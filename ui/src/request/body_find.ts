// Find in a response body: the numbers of the lines that hold a text, compared
// without regard to case. The body is lowered once and searched as one text,
// so a keystroke costs one scan of it, never a string per line; a large body's
// lowered text lives in the body worker (body_work.ts), a small one's here.
import { line_starts, line_at, type LineIndex, type TextLike } from '../appearance/virtual_window';

export interface FindIndex {
  lowered: string;
  /** Where each line begins in `lowered`: lowering keeps every line feed, so line n of it is line n lowered. */
  starts: Uint32Array;
}

export function find_index(text: string): FindIndex {
  const lowered = text.toLowerCase();
  return { lowered, starts: line_starts(lowered) };
}

/**
 * The line that holds offset `at`, looked for from line `from` on (which
 * begins at or before it): in strides that double, then halving, so a find
 * whose matches lie far apart never steps over every line between them.
 */
function line_holding(starts: Uint32Array, from: number, at: number): number {
  let lo = from;
  let step = 1;
  while (lo + step < starts.length && starts[lo + step] <= at) {
    lo += step;
    step *= 2;
  }
  let hi = Math.min(starts.length - 1, lo + step);
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (starts[mid] <= at) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/** Below this share of all lines, a narrowed find tests line by line rather than scanning the whole text. */
const NARROW_SHARE = 32;

/**
 * The numbers of the lines that hold `find`, in order, each once. `within`,
 * when given, the only lines that may (those of a find that `find` extends).
 * `into`, when given, a buffer of one entry a line that the numbers are
 * written to (and answered as a view of), so that a worker answering finds
 * one after another takes no fresh memory for each; `within` may be a view of
 * it, since a line is never written past where it was read.
 */
export function matching_line_numbers(index: FindIndex, find: string, within?: Uint32Array, into?: Uint32Array): Uint32Array {
  const needle = find.toLowerCase();
  const { lowered, starts } = index;
  // A line holds no line feed, so a text with one is on no line.
  if (needle.includes('\n')) return new Uint32Array(0);
  const holds = (n: number) => lowered.slice(starts[n], n + 1 < starts.length ? starts[n + 1] - 1 : lowered.length).includes(needle);
  if (within !== undefined && within.length * NARROW_SHARE < starts.length) {
    if (into === undefined) return within.filter(holds);
    let count = 0;
    for (let i = 0; i < within.length; i++) if (holds(within[i])) into[count++] = within[i];
    return into.subarray(0, count);
  }
  const kept = into ?? new Uint32Array(starts.length);
  let count = 0;
  let line = 0;
  for (let at = lowered.indexOf(needle); at !== -1; ) {
    line = line_holding(starts, line, at);
    kept[count++] = line;
    if (line + 1 >= starts.length) break;
    at = lowered.indexOf(needle, starts[line + 1]);
  }
  return into === undefined ? kept.slice(0, count) : kept.subarray(0, count);
}

/** The lines that hold the find (by their numbers), or the one line "(no matches)". */
export function matching_lines(index: LineIndex<TextLike>, numbers: Uint32Array): string[] {
  return numbers.length === 0 ? [NO_MATCHES] : Array.from(numbers, (n) => line_at(index, n));
}

export const NO_MATCHES = '(no matches)';
