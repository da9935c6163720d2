// The page's own check for plaintext credentials in a document about to be
// pushed. The server refuses such a document; the page finds them first and
// keeps the item local, so the secret never leaves the machine. What counts:
// a literal value under a credential's key (bearer, password, token, …) or in
// a variable of such a name, a literal Authorization header, an environment
// variable marked secret that holds a value, and any text the Secret Sentinel recognises as a credential.
import { scan_text } from '../request/sentinel';
import { read_vault_ref } from '../request/vault_refs';
import type { SyncKind } from './sync_merge';

const CREDENTIAL_KEYS = new Set(['bearer', 'password', 'secret', 'token', 'api_key', 'client_secret', 'authorization']);
const CREDENTIAL_HEADERS = new Set(['authorization', 'proxy-authorization']);

/**
 * A value that stands for a secret without holding one: empty, a vault
 * reference, or nothing but placeholders (after an optional scheme word).
 */
export function is_reference_only(value: string): boolean {
  const text = value.trim();
  if (text === '' || read_vault_ref(text) !== null) return true;
  const rest = text.replace(/^(?:Bearer|Basic|Token)\s+/i, '').replace(/\{\{\s*[A-Za-z0-9_.$-]+\s*\}\}/g, '');
  return rest.trim() === '';
}

const is_object = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

function is_text_pair(v: unknown): v is [string, string] {
  return Array.isArray(v) && v.length === 2 && typeof v[0] === 'string' && typeof v[1] === 'string';
}

/** The names of an environment's variables marked secret. */
function secret_names(doc: unknown): Set<string> {
  const meta = is_object(doc) && is_object(doc.meta) ? doc.meta : {};
  return new Set(Object.keys(meta).filter((name) => is_object(meta[name]) && (meta[name] as { secret?: unknown }).secret === true));
}

/** What the document holds in plaintext, each finding named once, in the order met. */
export function literal_credentials(kind: SyncKind, doc: unknown): string[] {
  const found = new Set<string>();
  const secrets = kind === 'environment' ? secret_names(doc) : new Set<string>();

  const look = (value: unknown, key: string | null): void => {
    if (typeof value === 'string') {
      if (key !== null && CREDENTIAL_KEYS.has(key.toLowerCase()) && !is_reference_only(value)) found.add(key);
      for (const f of scan_text(value, 'sync')) if (read_vault_ref(value) === null) found.add(f.label);
      return;
    }
    if (Array.isArray(value)) {
      if (is_text_pair(value)) {
        const [name, text] = value;
        const literal = !is_reference_only(text);
        if (literal && CREDENTIAL_HEADERS.has(name.toLowerCase())) found.add(`${name} header`);
        else if (literal && (secrets.has(name) || CREDENTIAL_KEYS.has(name.toLowerCase()))) found.add(name);
      }
      for (const v of value) look(v, null);
      return;
    }
    if (is_object(value)) for (const [k, v] of Object.entries(value)) look(v, k);
  };

  look(doc, null);
  return [...found];
}
