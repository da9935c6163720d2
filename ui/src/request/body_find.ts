// Find in a response body: the lines that hold a text, compared without regard
// to case. A long body is lowered once and searched as one text, so a
// keystroke costs a scan of the body rather than a lowering of every line.

export interface FindIndex {
  lines: string[];
  lowered: string;
  /** Where each line begins in `lowered`. */
  starts: number[];
}

/** Lowering keeps every line feed in place, so line n of the lowered text is line n lowered. */
export function find_index(text: string): FindIndex {
  const lines = text.split('\n');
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

/** The lines that hold `find` joined by line feeds, or "(no matches)". */
export function matching_lines(index: FindIndex, find: string): string {
  const needle = find.toLowerCase();
  const kept: string[] = [];
  if (needle.includes('\n')) {
    for (const line of index.lines) if (line.toLowerCase().includes(needle)) kept.push(line);
  } else {
    for (let at = index.lowered.indexOf(needle); at !== -1; ) {
      const n = line_at(index.starts, at);
      kept.push(index.lines[n]);
      if (n + 1 >= index.starts.length) break;
      at = index.lowered.indexOf(needle, index.starts[n + 1]);
    }
  }
  return kept.length === 0 ? '(no matches)' : kept.join('\n');
}
