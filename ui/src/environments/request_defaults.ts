// The request defaults editor's rules: what each row shows for a stored
// `ScopeDefaults`, and the value a choice leaves. A key that is absent means
// "inherit"; a value with no key left is stored as null.
import type { ScopeDefaults } from '../request/effective_settings';
import type { Pair } from '../workspace/document';

export type Scope = 'app' | 'environment';
export type NumberKey = 'timeout_ms' | 'max_redirects';
export type FlagKey = 'follow_redirects' | 'verify_tls';

/** Where a number row starts when its number entry is chosen with no number stored (the redirect limit too). */
export const NUMBER_START = 30000;

const INHERIT_APP: Record<NumberKey | FlagKey, string> = {
  timeout_ms: 'Built-in default (no timeout)',
  follow_redirects: 'Built-in default (on)',
  max_redirects: 'Built-in default (10 hops)',
  verify_tls: 'Built-in default (on)',
};

export function inherit_label(key: NumberKey | FlagKey, scope: Scope): string {
  return scope === 'app' ? INHERIT_APP[key] : 'Inherit from app defaults';
}

const has = (d: ScopeDefaults | null, key: keyof ScopeDefaults): d is ScopeDefaults =>
  d !== null && Object.prototype.hasOwnProperty.call(d, key);

/** What a number row shows: inherit, the null entry, or the number entry. */
export function number_choice(d: ScopeDefaults | null, key: NumberKey): 'inherit' | 'null' | 'number' {
  if (!has(d, key)) return 'inherit';
  return typeof d[key] === 'number' ? 'number' : 'null';
}

export function flag_choice(d: ScopeDefaults | null, key: FlagKey): 'inherit' | 'on' | 'off' {
  if (!has(d, key)) return 'inherit';
  return d[key] === false ? 'off' : 'on';
}

/**
 * The patch merged into the current value: a key patched to undefined goes
 * (inherit), an empty header list goes, and nothing left gives null.
 */
export function merge_defaults(d: ScopeDefaults | null, patch: Partial<Record<keyof ScopeDefaults, unknown>>): ScopeDefaults | null {
  const next: Record<string, unknown> = { ...(d ?? {}) };
  for (const [key, value] of Object.entries(patch)) {
    if (value === undefined) delete next[key];
    else next[key] = value;
  }
  if (Array.isArray(next.headers) && next.headers.length === 0) delete next.headers;
  return Object.keys(next).length === 0 ? null : (next as ScopeDefaults);
}

/** The value a number row's choice leaves: inherit removes it, null stores null, the number entry keeps or starts a number. */
export function choose_number(d: ScopeDefaults | null, key: NumberKey, choice: 'inherit' | 'null' | 'number'): ScopeDefaults | null {
  if (choice === 'inherit') return merge_defaults(d, { [key]: undefined });
  if (choice === 'null') return merge_defaults(d, { [key]: null });
  const current = has(d, key) ? d[key] : undefined;
  return merge_defaults(d, { [key]: typeof current === 'number' ? current : NUMBER_START });
}

/** The number field's text: empty stores null, any other text its number. */
export function type_number(d: ScopeDefaults | null, key: NumberKey, text: string): ScopeDefaults | null {
  if (text.trim() === '') return merge_defaults(d, { [key]: null });
  const n = Number(text);
  return Number.isFinite(n) ? merge_defaults(d, { [key]: n }) : d;
}

export function choose_flag(d: ScopeDefaults | null, key: FlagKey, choice: 'inherit' | 'on' | 'off'): ScopeDefaults | null {
  return merge_defaults(d, { [key]: choice === 'inherit' ? undefined : choice === 'on' });
}

export function set_headers(d: ScopeDefaults | null, headers: Pair[]): ScopeDefaults | null {
  return merge_defaults(d, { headers });
}
