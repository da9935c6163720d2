// The workspace document as the page holds it. Records are never changed in
// place: every change builds a new document.
import type { Json } from '../bridge';
import { new_id } from './ids';

export interface SavedRequest {
  id: string;
  name: string;
  method: string;
  url: string;
  headers: [string, string][];
  params: [string, string][];
  body: string | null;
  body_type: string | null;
  auth: Json;
  bearer: string | null;
  basic_auth: Json;
  captures: Json[];
  docs?: string | null;
  [key: string]: unknown;
}

export interface Collection {
  id: string;
  name: string;
  requests: SavedRequest[];
  folders?: Json[];
  workspace_id?: string;
  [key: string]: unknown;
}

export interface StoreDoc {
  collections: Collection[];
  environments: Json[];
  history: Json[];
  globals: [string, string][];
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
  const collection: Collection = { id: new_id(), name: 'Getting started', requests: [request] };
  if (workspace_id) collection.workspace_id = workspace_id;
  return collection;
}

export function with_collection(doc: StoreDoc, collection: Collection): StoreDoc {
  return { ...doc, collections: [...doc.collections, collection] };
}
