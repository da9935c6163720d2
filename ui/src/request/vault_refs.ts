// `vault://` references: the text that stands for a vault-held value. A variable
// holding one is never resolved on the page; it travels as a secret variable and
// the native side fills its placeholders when the request is sent.
import type { Pair } from './pairs';

export interface VaultRef {
  credential_id: string;
  field: string;
}

export interface SecretVar {
  name: string;
  credential_id: string;
  field: string;
}

const PREFIX = 'vault://';

/**
 * The credential id is the last "/" segment before the last "#", the field
 * everything after it; whatever stands before that segment (an organisation, a
 * vault) is ignored. No "#", an empty id or an empty field: no reference.
 */
export function read_vault_ref(text: unknown): VaultRef | null {
  if (typeof text !== 'string' || !text.startsWith(PREFIX)) return null;
  const rest = text.slice(PREFIX.length);
  const hash = rest.lastIndexOf('#');
  if (hash < 0) return null;
  const field = rest.slice(hash + 1);
  const path = rest.slice(0, hash);
  const credential_id = path.slice(path.lastIndexOf('/') + 1);
  if (credential_id === '' || field === '') return null;
  return { credential_id, field };
}

export function vault_ref_text(credential_id: string, field: string): string {
  return `${PREFIX}${credential_id}#${field}`;
}

/** The vault reference of the egress proxy's password a send or connect borrows, or null when it borrows none. */
export function proxy_borrow(proxy: { credential_id?: string | null; field?: string | null } | null | undefined): string | null {
  return proxy?.credential_id ? vault_ref_text(proxy.credential_id, proxy.field || 'password') : null;
}

/** The sentence a borrow's console entry ends with when its value is too short or common to hide in the answer. */
export const UNHIDDEN_NOTE = ' · too short or common to hide in the answer';

/** Splits variables into plain pairs and the secret variables whose values are vault references. */
export function split_secret_vars(pairs: readonly Pair[]): { plain: Pair[]; secret: SecretVar[] } {
  const plain: Pair[] = [];
  const secret: SecretVar[] = [];
  for (const pair of pairs) {
    const ref = read_vault_ref(pair[1]);
    if (ref === null) plain.push(pair);
    else secret.push({ name: pair[0], ...ref });
  }
  return { plain, secret };
}
