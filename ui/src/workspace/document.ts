// The workspace document as the page holds it. Records are never changed in
// place: every change builds a new document. Keys the page does not name here
// are carried through as they are (the native store keeps them too).
import type { Json } from '../bridge';
import { new_id } from './ids';

/** A name/value pair: headers, query parameters, variables, globals. */
export type Pair = [string, string];

/** A credential borrowed from the vault at send time. */
export interface SavedAuth {
  credential_id: string;
  field: string;
  scheme: string;
  header_name?: string | null;
  location?: string | null;
  region?: string | null;
  service?: string | null;
  access_key_id?: string | null;
  username?: string | null;
}

export interface BasicAuth {
  username: string;
  password: string;
}

export interface SavedRequest {
  id: string;
  name: string;
  method: string;
  url: string;
  headers: Pair[];
  params: Pair[];
  body: string | null;
  body_type?: string | null;
  auth: SavedAuth | null;
  bearer: string | null;
  basic_auth: BasicAuth | null;
  captures: Json[];
  examples?: Json[];
  docs?: string | null;
  [key: string]: unknown;
}

export interface Folder {
  id: string;
  name: string;
  requests: SavedRequest[];
  folders?: Folder[];
  bearer?: string | null;
  vault_auth?: SavedAuth | null;
  variables?: Pair[];
  [key: string]: unknown;
}

export interface Collection {
  id: string;
  name: string;
  requests: SavedRequest[];
  folders?: Folder[];
  bearer?: string | null;
  basic_auth?: BasicAuth | null;
  vault_auth?: SavedAuth | null;
  variables?: Pair[];
  docs?: string | null;
  workspace_id?: string;
  cookie_jar?: boolean;
  sync?: boolean;
  sync_version?: number;
  shared?: boolean;
  shared_role?: string | null;
  [key: string]: unknown;
}

export interface Environment {
  id: string;
  name: string;
  vars: Pair[];
  workspace_id?: string;
  sync?: boolean;
  sync_version?: number;
  [key: string]: unknown;
}

/** One send or WebSocket connection; the native store keeps only these keys. */
export interface HistoryEntry {
  id: string;
  at: string;
  method: string;
  url: string;
  status: number;
  duration_ms: number;
}

export type WorkspaceKind = 'personal' | 'team';

/** A group of collections and environments. */
export interface Workspace {
  id: string;
  name: string;
  kind: WorkspaceKind;
}

export interface StoreDoc {
  collections: Collection[];
  environments: Environment[];
  history: HistoryEntry[];
  globals: Pair[];
  workspaces?: Workspace[];
  [key: string]: unknown;
}

export function empty_document(): StoreDoc {
  return { collections: [], environments: [], history: [], globals: [] };
}

export function new_request(): SavedRequest {
  return {
    id: new_id(),
    name: 'New request',
    method: 'GET',
    url: '',
    headers: [],
    params: [],
    body: null,
    body_type: null,
    auth: null,
    bearer: null,
    basic_auth: null,
    captures: [],
  };
}

/** A new collection holding the given requests, in the given workspace (none: unassigned). */
export function new_collection(name: string, workspace_id: string | null, requests: SavedRequest[] = []): Collection {
  const collection: Collection = { id: new_id(), name, requests };
  if (workspace_id) collection.workspace_id = workspace_id;
  return collection;
}

/** The first-run sample: a health check against the user's own server in a new collection. */
export function sample_collection(base: string, workspace_id: string | null): Collection {
  const request: SavedRequest = {
    ...new_request(),
    name: 'Plorvex health check',
    method: 'GET',
    url: base.replace(/\/+$/, '') + '/readyz',
    docs:
      'A first request you can send right now. It asks your own Plorvex server whether it is ready.\n\n' +
      'It needs no auth — open the Auth tab and pick a vault credential to see the borrow-at-send flow on a real API.',
  };
  return new_collection('Getting started', workspace_id, [request]);
}

export function with_collection(doc: StoreDoc, collection: Collection): StoreDoc {
  return { ...doc, collections: [...doc.collections, collection] };
}
