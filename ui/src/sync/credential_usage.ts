// How often the workspace references each vault credential: the request
// editor shows the count beside a credential in its choice list.
import { read_vault_ref } from '../request/vault_refs';
import type { Folder, StoreDoc } from '../workspace/document';
import { folders_of, walk_requests } from '../workspace/tree';

const credential_of = (v: unknown): string | null => {
  if (typeof v !== 'object' || v === null) return null;
  const id = (v as { credential_id?: unknown }).credential_id;
  return typeof id === 'string' && id !== '' ? id : null;
};

export function credential_usage(doc: Pick<StoreDoc, 'collections' | 'environments'>): Map<string, number> {
  const counts = new Map<string, number>();
  const count = (id: string | null) => {
    if (id !== null) counts.set(id, (counts.get(id) ?? 0) + 1);
  };
  const folder_auth = (folders: Folder[]) => {
    for (const f of folders) {
      count(credential_of(f.vault_auth));
      folder_auth(folders_of(f));
    }
  };
  for (const c of doc.collections) {
    count(credential_of(c.vault_auth));
    folder_auth(folders_of(c));
    for (const { req } of walk_requests(c)) {
      count(credential_of(req.auth));
      const oauth2 = req.oauth2 as { client_secret?: unknown } | null | undefined;
      count(credential_of(oauth2?.client_secret));
      count(credential_of(req.mtls));
    }
  }
  for (const e of doc.environments) for (const [, value] of e.vars) count(read_vault_ref(value)?.credential_id ?? null);
  return counts;
}
