// Guarded browser storage: a failed read counts as nothing stored, a failed
// write is ignored. Every key of the page begins with the same prefix.

export const KEYS = {
  layout: 'quillmarn.vaviz.layout',
  split: 'quillmarn.vaviz.split',
  seam: 'quillmarn.vaviz.seam',
  theme: 'quillmarn.vaviz.theme',
  wsSeam: 'quillmarn.vaviz.wsSeam',
  wsUrl: 'quillmarn.vaviz.wsUrl',
  railw: 'quillmarn.vaviz.railw',
  consoleH: 'quillmarn.vaviz.consoleH',
  workspace: 'quillmarn.vaviz.workspace',
  onboarded: 'quillmarn.vaviz.onboarded',
} as const;

function store(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function read_pref(key: string): string | null {
  try {
    return store()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function write_pref(key: string, value: string): void {
  try {
    store()?.setItem(key, value);
  } catch {
    // The choice still holds for the running page.
  }
}

export function remove_pref(key: string): void {
  try {
    store()?.removeItem(key);
  } catch {
    // Ignored like a failed write.
  }
}

/** A stored number inside [min, max] inclusive, else the default (not clamped). */
export function read_ranged(key: string, min: number, max: number, fallback: number): number {
  const raw = read_pref(key);
  if (raw === null || raw.trim() === '') return fallback;
  const n = Number(raw);
  return Number.isFinite(n) && n >= min && n <= max ? n : fallback;
}

/** A stored finite number above 0 clamped to [min, max], else the default. */
export function read_clamped(key: string, min: number, max: number, fallback: number): number {
  const raw = read_pref(key);
  if (raw === null || raw.trim() === '') return fallback;
  const n = Number(raw);
  if (!Number.isFinite(n) || n <= 0) return fallback;
  return clamp(n, min, max);
}

export function clamp(n: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, n));
}
