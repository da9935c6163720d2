// The pieces every importer builds a saved request from.
import type { Collection } from '../workspace/document';

/** What every collection importer answers; `collections` holds exactly one new collection. */
export interface ImportResult {
  collections: Collection[];
  requestCount: number;
  secretsFound: string[];
  baseUrl?: string | null;
  /** The collections are in the store's shape already: checked where they were read (the import worker). */
  checked?: boolean;
}

/** The request settings an imported request starts with. */
export function default_settings(): Record<string, unknown> {
  return { follow_redirects: true, verify_tls: true, timeout_ms: null, decompress: true };
}

export function is_object(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** The value as a list, or an empty one. */
export function list_of(v: unknown): unknown[] {
  return Array.isArray(v) ? v : [];
}

/** A text as it stands; a number or flag as its text; anything else, including nothing, an empty text. */
export function text_of(v: unknown): string {
  if (typeof v === 'string') return v;
  if (typeof v === 'number' || typeof v === 'boolean') return String(v);
  return '';
}

/** A JSON text parses to something; the value itself is not needed. */
export function parses_as_json(text: string): boolean {
  try {
    JSON.parse(text);
    return true;
  } catch {
    return false;
  }
}

export function own(record: Record<string, unknown>, key: string): unknown {
  return Object.prototype.hasOwnProperty.call(record, key) ? record[key] : undefined;
}

/** A fresh one-collection import. */
export function one_collection(collection: Collection, requestCount: number, secretsFound: string[] = []): ImportResult {
  return { collections: [collection], requestCount, secretsFound };
}


/** A value holds a placeholder: "{{", at least one character other than "}", then "}}". */
export function has_placeholder(value: string): boolean {
  return /\{\{[^}]+\}\}/.test(value);
}

/**
 * A URL's user information split off its password: `url` with "user:password@"
 * written as "user@" (the user name stays), and the password that was left out
 * (empty when there was none). The authority runs from after the scheme's "//"
 * (or the start, without a scheme) to the first "/", "?" or "#"; its user
 * information ends at its last "@".
 */
export function without_url_password(url: string): { url: string; password: string } {
  const start = /^[A-Za-z][A-Za-z0-9+.-]*:\/\//.exec(url)?.[0].length ?? 0;
  const rest = url.slice(start);
  const end = rest.search(/[/?#]/);
  const authority = end === -1 ? rest : rest.slice(0, end);
  const at = authority.lastIndexOf('@');
  const colon = at === -1 ? -1 : authority.slice(0, at).indexOf(':');
  if (colon === -1) return { url, password: '' };
  return { url: url.slice(0, start) + authority.slice(0, colon) + rest.slice(at), password: authority.slice(colon + 1, at) };
}
