// The collection tree: pure functions over one collection's folders and
// saved requests. None changes its input; every change returns a new
// collection (or list) and leaves the old one as it was. An id that is not
// found leaves the collection unchanged, and a move never takes an item out
// unless its destination exists.
import type { BasicAuth, Collection, Folder, Pair, SavedAuth, SavedRequest } from './document';

/** What holds requests and folders: a collection or a folder. */
interface Level {
  requests: SavedRequest[];
  folders?: Folder[];
}

export interface WalkEntry {
  req: SavedRequest;
  /** The folders from the outermost down to the one holding the request; empty at the root. */
  path: Folder[];
}

export interface InheritedAuth {
  bearer: string | null;
  basic: BasicAuth | null;
  vault: SavedAuth | null;
}

export interface MoveDestination {
  cid: string;
  folderId: string | null;
  label: string;
}

export type SortMode = 'name' | 'method';

export const folders_of = (level: { folders?: Folder[] }): Folder[] => level.folders ?? [];

/** Every request in tree order: a level's own requests, then its folders depth first. */
export function walk_requests(collection: Level): WalkEntry[] {
  const out: WalkEntry[] = [];
  const walk = (level: Level, path: Folder[]) => {
    for (const req of level.requests) out.push({ req, path });
    for (const folder of folders_of(level)) walk(folder, [...path, folder]);
  };
  walk(collection, []);
  return out;
}

export function request_path(collection: Collection, request_id: string): Folder[] | null {
  return walk_requests(collection).find((e) => e.req.id === request_id)?.path ?? null;
}

export function find_request(collection: Collection, request_id: string): SavedRequest | null {
  return walk_requests(collection).find((e) => e.req.id === request_id)?.req ?? null;
}

/**
 * A request saved with `inherit_auth` false has an authentication of its own,
 * "No Auth" included, and takes none from its collection or folders; without
 * the key it inherits.
 */
export const inherits_auth = (req: SavedRequest): boolean => req.inherit_auth !== false;

/** The nearest folder that sets a bearer or a vault credential wins; basic credentials only come from the collection. */
export function inherited_auth(collection: Collection, path: Folder[]): InheritedAuth {
  let bearer = collection.bearer ?? null;
  let basic = collection.basic_auth ?? null;
  let vault = collection.vault_auth ?? null;
  for (const folder of path) {
    const folderBearer = folder.bearer ?? null;
    const folderVault = folder.vault_auth ?? null;
    if (folderBearer !== null || folderVault !== null) basic = null;
    if (folderBearer !== null) {
      bearer = folderBearer;
      vault = null;
    }
    if (folderVault !== null) {
      vault = folderVault;
      bearer = null;
    }
  }
  return { bearer, basic, vault };
}

export function variable_layers(collection: Collection, path: Folder[]): Pair[][] {
  return [collection.variables ?? [], ...path.map((f) => f.variables ?? [])];
}

export function count_requests(level: Level): number {
  return level.requests.length + folders_of(level).reduce((n, f) => n + count_requests(f), 0);
}

function map_level<L extends Level>(level: L, onRequests: (list: SavedRequest[]) => SavedRequest[], onFolders: (list: Folder[]) => Folder[]): L {
  const next: L = { ...level, requests: onRequests(level.requests) };
  if (level.folders !== undefined) next.folders = onFolders(level.folders);
  return next;
}

export function update_request(collection: Collection, request_id: string, fn: (req: SavedRequest) => SavedRequest): Collection {
  const requests = (list: SavedRequest[]) => list.map((r) => (r.id === request_id ? fn(r) : r));
  const folders = (list: Folder[]): Folder[] => list.map((f) => map_level(f, requests, folders));
  return map_level(collection, requests, folders);
}

/** The function sees the folder with its subfolders already processed. */
export function update_folder(collection: Collection, folder_id: string, fn: (folder: Folder) => Folder): Collection {
  const folders = (list: Folder[]): Folder[] =>
    list.map((f) => {
      const inner = f.folders === undefined ? f : { ...f, folders: folders(f.folders) };
      return f.id === folder_id ? fn(inner) : inner;
    });
  return collection.folders === undefined ? collection : { ...collection, folders: folders(collection.folders) };
}

export function find_folder(collection: Collection, folder_id: string): { folder: Folder; siblings: Folder[] } | null {
  const search = (list: Folder[]): { folder: Folder; siblings: Folder[] } | null => {
    for (const f of list) {
      if (f.id === folder_id) return { folder: f, siblings: list };
      const inner = search(folders_of(f));
      if (inner) return inner;
    }
    return null;
  };
  return search(folders_of(collection));
}

/** Where a folder sits: its parent folder's id (null at the root) and its index among its siblings. */
export function folder_place(collection: Collection, folder_id: string): { parentId: string | null; index: number } | null {
  const search = (list: Folder[], parentId: string | null): { parentId: string | null; index: number } | null => {
    const index = list.findIndex((f) => f.id === folder_id);
    if (index >= 0) return { parentId, index };
    for (const f of list) {
      const inner = search(folders_of(f), f.id);
      if (inner) return inner;
    }
    return null;
  };
  return search(folders_of(collection), null);
}

/** Where a request sits: the id of the folder holding it (null at the root) and its index there. */
export function request_place(collection: Collection, request_id: string): { folderId: string | null; index: number } | null {
  const search = (level: Level, folderId: string | null): { folderId: string | null; index: number } | null => {
    const index = level.requests.findIndex((r) => r.id === request_id);
    if (index >= 0) return { folderId, index };
    for (const f of folders_of(level)) {
      const inner = search(f, f.id);
      if (inner) return inner;
    }
    return null;
  };
  return search(collection, null);
}

export function remove_folder(list: Folder[], folder_id: string): Folder[] {
  return list.filter((f) => f.id !== folder_id).map((f) => (f.folders === undefined ? f : { ...f, folders: remove_folder(f.folders, folder_id) }));
}

export function take_request(collection: Collection, request_id: string): { req: SavedRequest | null; collection: Collection } {
  const req = find_request(collection, request_id);
  if (!req) return { req: null, collection };
  const requests = (list: SavedRequest[]) => list.filter((r) => r.id !== request_id);
  const folders = (list: Folder[]): Folder[] => list.map((f) => map_level(f, requests, folders));
  return { req, collection: map_level(collection, requests, folders) };
}

export function take_folder(collection: Collection, folder_id: string): { folder: Folder | null; collection: Collection } {
  const found = find_folder(collection, folder_id);
  if (!found) return { folder: null, collection };
  return { folder: found.folder, collection: { ...collection, folders: remove_folder(folders_of(collection), folder_id) } };
}

export function append_request(collection: Collection, req: SavedRequest): Collection {
  return { ...collection, requests: [...collection.requests, req] };
}

/** The item placed before the element with that id; at the end when there is none. */
export function insert_before<T extends { id: string }>(list: T[], item: T, before_id?: string | null): T[] {
  const at = before_id == null ? -1 : list.findIndex((x) => x.id === before_id);
  if (at < 0) return [...list, item];
  return [...list.slice(0, at), item, ...list.slice(at)];
}

/** The item placed at an index, clamped to the list. */
export function insert_at<T>(list: T[], item: T, index: number): T[] {
  const at = Math.max(0, Math.min(index, list.length));
  return [...list.slice(0, at), item, ...list.slice(at)];
}

function folder_exists(collection: Collection, folder_id: string | null): boolean {
  return folder_id === null || find_folder(collection, folder_id) !== null;
}

export function insert_request(collection: Collection, req: SavedRequest, folder_id: string | null, before_id?: string | null): Collection {
  if (folder_id === null) return { ...collection, requests: insert_before(collection.requests, req, before_id) };
  return update_folder(collection, folder_id, (f) => ({ ...f, requests: insert_before(f.requests, req, before_id) }));
}

export function move_request(collection: Collection, request_id: string, folder_id: string | null, before_id?: string | null): Collection {
  if (request_id === before_id || !folder_exists(collection, folder_id)) return collection;
  const taken = take_request(collection, request_id);
  if (!taken.req) return collection;
  return insert_request(taken.collection, taken.req, folder_id, before_id);
}

export function append_folder(collection: Collection, folder: Folder, parent_id: string | null): Collection {
  if (parent_id === null) return { ...collection, folders: [...folders_of(collection), folder] };
  return update_folder(collection, parent_id, (f) => ({ ...f, folders: [...folders_of(f), folder] }));
}

/** The folder moved before the target when both are siblings; unchanged otherwise. */
export function reorder_folder(collection: Collection, folder_id: string, target_id: string): Collection {
  if (folder_id === target_id) return collection;
  const reorder = (list: Folder[]): Folder[] | null => {
    const from = list.find((f) => f.id === folder_id);
    if (from && list.some((f) => f.id === target_id)) return insert_before(list.filter((f) => f !== from), from, target_id);
    let changed = false;
    const next = list.map((f) => {
      if (changed || f.folders === undefined) return f;
      const inner = reorder(f.folders);
      if (!inner) return f;
      changed = true;
      return { ...f, folders: inner };
    });
    return changed ? next : null;
  };
  const folders = reorder(folders_of(collection));
  return folders ? { ...collection, folders } : collection;
}

/** A flat list (collections, workspaces) with one item moved before another, or to the end when the target is gone. */
export function reorder_list<T extends { id: string }>(list: T[], id: string, target_id: string): T[] {
  const item = list.find((x) => x.id === id);
  if (id === target_id || !item) return list;
  return insert_before(
    list.filter((x) => x !== item),
    item,
    target_id,
  );
}

function insert_after<T extends { id: string }>(list: T[], id: string, item: T): T[] | null {
  const at = list.findIndex((x) => x.id === id);
  return at < 0 ? null : [...list.slice(0, at + 1), item, ...list.slice(at + 1)];
}

export function insert_request_after(collection: Collection, request_id: string, req: SavedRequest): Collection {
  const place = request_place(collection, request_id);
  if (!place) return collection;
  const put = (list: SavedRequest[]) => insert_after(list, request_id, req) ?? list;
  if (place.folderId === null) return { ...collection, requests: put(collection.requests) };
  return update_folder(collection, place.folderId, (f) => ({ ...f, requests: put(f.requests) }));
}

export function insert_folder_after(collection: Collection, folder_id: string, folder: Folder): Collection {
  const place = folder_place(collection, folder_id);
  if (!place) return collection;
  const put = (list: Folder[]) => insert_after(list, folder_id, folder) ?? list;
  if (place.parentId === null) return { ...collection, folders: put(folders_of(collection)) };
  return update_folder(collection, place.parentId, (f) => ({ ...f, folders: put(folders_of(f)) }));
}

export function folder_subtree_ids(folder: Folder): Set<string> {
  const ids = new Set<string>();
  const visit = (f: Folder) => {
    ids.add(f.id);
    folders_of(f).forEach(visit);
  };
  visit(folder);
  return ids;
}

/** Every folder in pre-order with the names from the outermost down joined by " / ". */
export function folder_labels(collection: Collection): { id: string; label: string }[] {
  const out: { id: string; label: string }[] = [];
  const visit = (list: Folder[], prefix: string[]) => {
    for (const f of list) {
      const names = [...prefix, display_name(f.name)];
      out.push({ id: f.id, label: names.join(' / ') });
      visit(folders_of(f), names);
    }
  };
  visit(folders_of(collection), []);
  return out;
}

export function move_destinations(collections: Collection[], excluded: (cid: string, folderId: string | null) => boolean): MoveDestination[] {
  const out: MoveDestination[] = [];
  for (const c of collections) {
    const head = display_name(c.name);
    if (!excluded(c.id, null)) out.push({ cid: c.id, folderId: null, label: `${head} / (root)` });
    for (const f of folder_labels(c)) {
      if (!excluded(c.id, f.id)) out.push({ cid: c.id, folderId: f.id, label: `${head} / ${f.label}` });
    }
  }
  return out;
}

/** The name itself when free, else the first of "name 2", "name 3", … that is (exact, case-sensitive). */
export function unique_name(name: string, taken: Iterable<string>): string {
  const used = new Set(taken);
  if (!used.has(name)) return name;
  for (let n = 2; ; ++n) {
    const candidate = `${name} ${n}`;
    if (!used.has(candidate)) return candidate;
  }
}

const METHOD_RANK: Record<string, number> = { GET: 0, POST: 1, PUT: 2, PATCH: 3, DELETE: 4 };

export function method_rank(method: string | null | undefined): number {
  return METHOD_RANK[(method ?? '').toUpperCase()] ?? 99;
}

const POSIX_VARIANT = '-u-va-posix';

/**
 * The user's collation. Under the C locale the web view reports its language
 * with the POSIX variant, which orders every capital before every small letter
 * whatever the sensitivity; the language without the variant stands in for it.
 */
export function locale_collator(options: Intl.CollatorOptions = {}): Intl.Collator {
  const own = new Intl.Collator(undefined, options);
  const locale = own.resolvedOptions().locale;
  return locale.includes(POSIX_VARIANT) ? new Intl.Collator(locale.replace(POSIX_VARIANT, ''), options) : own;
}

/** The user's locale for numbers, without the POSIX variant, which writes them without grouping. */
export function user_locale(): string {
  return new Intl.NumberFormat().resolvedOptions().locale.replace(POSIX_VARIANT, '');
}

const names = locale_collator({ sensitivity: 'base' });

export function compare_names(a: string, b: string): number {
  return names.compare(a, b);
}

function sort_requests(list: SavedRequest[], mode: SortMode): SavedRequest[] {
  const by_name = (a: SavedRequest, b: SavedRequest) => compare_names(a.name, b.name);
  const by_method = (a: SavedRequest, b: SavedRequest) => method_rank(a.method) - method_rank(b.method) || by_name(a, b);
  return [...list].sort(mode === 'method' ? by_method : by_name);
}

/** Requests by the mode at every depth; folders always by name. */
export function sort_collection(collection: Collection, mode: SortMode): Collection {
  const folders = (list: Folder[]): Folder[] =>
    [...list].sort((a, b) => compare_names(a.name, b.name)).map((f) => map_level(f, (r) => sort_requests(r, mode), folders));
  return map_level(collection, (r) => sort_requests(r, mode), folders);
}

const TRACKER_TAG = /\s*\((?:qm-|#)\d[^)]*\)/gi;

/** The name without tracker tags such as "(QM-142)" or "(#7)"; unchanged when nothing else is left. */
export function display_name(name: string): string {
  const cleaned = name.replace(TRACKER_TAG, '').trim();
  return cleaned === '' ? name : cleaned;
}
