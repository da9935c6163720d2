// Records for the sync tests: a pulled document and a collection as the store gives it back.
import type { RemoteDoc } from '../bridge';
import type { Collection } from '../workspace/document';

export const remote = (kind: string, doc: unknown, version: number, extra: Partial<RemoteDoc> = {}): RemoteDoc => ({
  id: `doc-${version}`,
  kind,
  client_id: typeof doc === 'object' && doc !== null ? String((doc as { id?: unknown }).id) : '',
  name: 'n',
  folder: null,
  doc: doc as RemoteDoc['doc'],
  version,
  updated_at: null,
  shared: false,
  role: null,
  ...extra,
});

/** Every key the entry normalisation fills is already there, so a pulled copy of it reads back equal. */
export const stored_collection = (id: string, name: string, extra: Partial<Collection> = {}): Collection => ({
  id,
  name,
  requests: [],
  folders: [],
  bearer: null,
  basic_auth: null,
  vault_auth: null,
  variables: [],
  ...extra,
});
