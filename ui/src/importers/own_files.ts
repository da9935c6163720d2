// The client's own collection, folder, request and environment files, read
// back with fresh identifiers. Their values, literal credentials included,
// come in as they stand; what the document needs of every record (an id, a
// name, a method and a URL) is completed here so that a file lacking one can
// never make the document unsavable.
import type { Collection, Environment, Folder, Pair, SavedRequest } from '../workspace/document';
import { new_id } from '../workspace/ids';
import { is_object, list_of, one_collection, type ImportResult } from './request_shape';

type Obj = Record<string, unknown>;

const has_list = (v: Obj, key: string) => Array.isArray(v[key]);

export function is_postman_environment(v: unknown): boolean {
  return is_object(v) && has_list(v, 'values') && !has_list(v, 'item');
}

export function is_own_environment(v: unknown): boolean {
  return is_object(v) && has_list(v, 'vars') && !has_list(v, 'item') && !has_list(v, 'values');
}

export function is_own_collection(v: unknown): boolean {
  return is_object(v) && (has_list(v, 'requests') || has_list(v, 'folders')) && !has_list(v, 'item');
}

export function is_own_request(v: unknown): boolean {
  if (!is_object(v) || typeof v.method !== 'string' || typeof v.url !== 'string') return false;
  return !['item', 'values', 'vars', 'requests', 'folders'].some((key) => has_list(v, key));
}

const SYNC_KEYS = ['sync_version', 'shared', 'shared_role', 'workspace_id'];

function named(v: unknown, fallback: string): string {
  return typeof v === 'string' && v !== '' ? v : fallback;
}

/** A request with a fresh id; its examples keep theirs. */
function fresh_request(v: Obj, fallback_name = 'request'): SavedRequest {
  return {
    ...v,
    id: new_id(),
    name: named(v.name, fallback_name),
    method: typeof v.method === 'string' && v.method !== '' ? v.method : 'GET',
    url: typeof v.url === 'string' ? v.url : '',
  } as SavedRequest;
}

interface FreshLevel {
  requests: SavedRequest[];
  folders: Folder[];
  count: number;
}

function fresh_level(v: Obj): FreshLevel {
  const requests = list_of(v.requests)
    .filter(is_object)
    .map((r) => fresh_request(r));
  const folders: Folder[] = [];
  let count = requests.length;
  for (const f of list_of(v.folders).filter(is_object)) {
    const inner = fresh_level(f);
    folders.push({ ...f, id: new_id(), name: named(f.name, 'Folder'), requests: inner.requests, folders: inner.folders });
    count += inner.count;
  }
  return { requests, folders, count };
}

/** A value as text: nothing as an empty text, a structure as its JSON. */
function as_text(v: unknown): string {
  if (v === undefined || v === null) return '';
  return typeof v === 'object' ? JSON.stringify(v) : String(v);
}

/** A collection or folder file as a new collection: fresh ids at every depth, not synchronised, no sharing or workspace. */
export function import_own_collection(v: Obj): ImportResult {
  const level = fresh_level(v);
  const collection: Collection = { ...v, id: new_id(), name: named(v.name, 'Imported'), requests: level.requests, folders: level.folders, sync: false };
  for (const key of SYNC_KEYS) delete collection[key];
  return one_collection(collection, level.count);
}

export function import_own_request(v: Obj): ImportResult {
  const name = named(v.name, 'Imported request');
  const request = fresh_request(v, name);
  return one_collection({ id: new_id(), name, requests: [request], folders: [] }, 1);
}

export function import_own_environment(v: Obj): Environment {
  const vars: Pair[] = list_of(v.vars)
    .filter((e): e is unknown[] => Array.isArray(e) && e.length > 0 && e[0] !== undefined && e[0] !== null)
    .map((e) => [as_text(e[0]), as_text(e[1])]);
  const env: Environment = { id: new_id(), name: named(v.name, 'Imported env'), vars };
  if (is_object(v.meta)) env.meta = v.meta;
  return env;
}
