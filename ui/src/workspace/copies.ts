// Deep copies with fresh ids, for duplicating, forking and copying items.
import type { Json } from '../bridge';
import type { Collection, Environment, Folder, SavedRequest } from './document';
import { new_id } from './ids';
import { folders_of } from './tree';

/** The keys a synchronised or shared collection carries; a copy is neither. */
const SYNC_KEYS = ['sync', 'sync_version'] as const;
const SHARE_KEYS = ['shared', 'shared_role'] as const;

function without<T extends object>(record: T, keys: readonly string[]): T {
  const copy = { ...record } as Record<string, unknown>;
  for (const k of keys) delete copy[k];
  return copy as T;
}

function copy_example(example: Json): Json {
  if (example === null || typeof example !== 'object' || Array.isArray(example)) return example;
  return { ...example, id: new_id() };
}

export function copy_request(req: SavedRequest): SavedRequest {
  const copy: SavedRequest = { ...req, id: new_id() };
  if (Array.isArray(req.examples)) copy.examples = req.examples.map(copy_example);
  return copy;
}

export function copy_folder(folder: Folder): Folder {
  return { ...folder, id: new_id(), requests: folder.requests.map(copy_request), folders: folders_of(folder).map(copy_folder) };
}

/** A collection that is neither synchronised nor shared, under the given name (else its own). */
export function copy_collection(collection: Collection, name?: string): Collection {
  return {
    ...without(collection, [...SYNC_KEYS, ...SHARE_KEYS]),
    id: new_id(),
    name: name ?? collection.name,
    requests: collection.requests.map(copy_request),
    folders: folders_of(collection).map(copy_folder),
  };
}

export function copy_environment(environment: Environment, name?: string): Environment {
  return { ...without(environment, SYNC_KEYS), id: new_id(), name: name ?? environment.name };
}

export function fork_collection(collection: Collection): Collection {
  return copy_collection(collection, `${collection.name} (fork)`);
}
