// Matching and ranking of the command palette.

export interface PaletteCommand {
  id: string;
  section: string;
  label: string;
  hint?: string;
  run: () => void;
}

export const PALETTE_LIMIT = 60;

/** The score of a command for the query parts, or null when a part is not found in order. */
export function match_score(haystack: string, parts: string[]): number | null {
  let score = 0;
  let previous_end = -1;
  let from = 0;
  for (let i = 0; i < parts.length; i++) {
    const at = haystack.indexOf(parts[i], from);
    if (at < 0) return null;
    score += i === 0 ? at : at - previous_end - 1;
    previous_end = at + parts[i].length;
    from = previous_end;
  }
  return score;
}

export function palette_matches<C extends PaletteCommand>(commands: C[], query: string): C[] {
  const q = query.trim().toLowerCase();
  if (q === '') return commands.slice(0, PALETTE_LIMIT);
  const parts = q.split(/\s+/);
  const scored: { c: C; score: number; index: number }[] = [];
  commands.forEach((c, index) => {
    const haystack = [c.section, c.label, c.hint ?? ''].join(' ').toLowerCase();
    const score = match_score(haystack, parts);
    if (score !== null) scored.push({ c, score, index });
  });
  scored.sort((a, b) => a.score - b.score || a.index - b.index);
  return scored.slice(0, PALETTE_LIMIT).map((s) => s.c);
}
