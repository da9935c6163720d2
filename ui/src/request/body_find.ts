// Find in a response body: the lines that hold a text, compared without regard
// to case. A long body is lowered once and searched as one text, so a
// keystroke costs a scan of the body rather than a lowering of every line; a
// find that extends the previous one looks only at the lines that held it.

export interface FindIndex {
  lines: readonly string[];
  lowered: string;
  /** Where each line begins in `lowered`. */
  starts: number[];
}

/** Lowering keeps every line feed in place, so line n of the lowered text is line n lowered. */
export function find_index(text: string, lines: readonly string[] = text.split('\n')): FindIndex {
  const lowered = text.toLowerCase();
  const starts = [0];
  for (let at = lowered.indexOf('\n'); at !== -1; at = lowered.indexOf('\n', at + 1)) starts.push(at + 1);
  return { lines, lowered, starts };
}

function line_at(starts: number[], pos: number): number {
  let lo = 0;
  let hi = starts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (starts[mid] <= pos) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

function lowered_line(index: FindIndex, n: number): string {
  const end = n + 1 < index.starts.length ? index.starts[n + 1] - 1 : index.lowered.length;
  return index.lowered.slice(index.starts[n], end);
}

/** The numbers of the lines that hold `find`; `within`, when given, the only lines that may. */
export function matching_line_numbers(index: FindIndex, find: string, within?: readonly number[]): number[] {
  const needle = find.toLowerCase();
  const kept: number[] = [];
  if (within !== undefined) {
    for (const n of within) if (lowered_line(index, n).includes(needle)) kept.push(n);
  } else if (needle.includes('\n')) {
    index.lines.forEach((line, n) => line.toLowerCase().includes(needle) && kept.push(n));
  } else {
    for (let at = index.lowered.indexOf(needle); at !== -1; ) {
      const n = line_at(index.starts, at);
      kept.push(n);
      if (n + 1 >= index.starts.length) break;
      at = index.lowered.indexOf(needle, index.starts[n + 1]);
    }
  }
  return kept;
}

/** The lines that hold `find`, or the one line "(no matches)". */
export function matching_lines(index: FindIndex, numbers: readonly number[]): string[] {
  return numbers.length === 0 ? ['(no matches)'] : numbers.map((n) => index.lines[n]);
}
