// The edits of the workspace document, each a pure function from the current
// document to the next. A removal also hands back what it removed and where
// it stood, so that an undo can put that one item back into the document of
// its own moment, keeping every change made since. Ids that are not found
// change nothing.
import type { EditorFields } from './tabs';
import { copy_collection, copy_environment, copy_folder, copy_request, fork_collection } from './copies';
import {
  new_collection,
  type Collection,
  type Environment,
  type Folder,
  type HistoryEntry,
  type Pair,
  type SavedAuth,
  type SavedRequest,
  type StoreDoc,
  type Workspace,
  type WorkspaceKind,
} from './document';
import { new_id, now_iso } from './ids';
import { normalize_collection, normalize_environment, normalize_history_entry, type Checked } from './normalize';
import {
  append_folder,
  append_request,
  find_folder,
  find_request,
  folder_place,
  folder_subtree_ids,
  folders_of,
  insert_at,
  insert_folder_after,
  insert_request_after,
  move_request,
  reorder_folder,
  reorder_list,
  request_place,
  sort_collection,
  take_folder,
  take_request,
  unique_name,
  update_folder,
  update_request,
  type SortMode,
} from './tree';

export const HISTORY_LIMIT = 100;
/** The target value of the copy and Save as choices that stands for a new collection. */
export const NEW_COLLECTION = '__new__';

// ---- collections ----

export function update_collection(doc: StoreDoc, id: string, fn: (c: Collection) => Collection): StoreDoc {
  return { ...doc, collections: doc.collections.map((c) => (c.id === id ? fn(c) : c)) };
}

export function find_collection(doc: StoreDoc, id: string): Collection | null {
  return doc.collections.find((c) => c.id === id) ?? null;
}

export function add_collection(doc: StoreDoc, workspace_id: string | null): StoreDoc {
  return { ...doc, collections: [...doc.collections, new_collection('New collection', workspace_id)] };
}

export function rename_collection(doc: StoreDoc, id: string, name: string): StoreDoc {
  return update_collection(doc, id, (c) => ({ ...c, name }));
}

/** A bearer typed into a panel: trimmed, null when nothing is left. */
export const bearer_text = (text: string): string | null => (text.trim() === '' ? null : text.trim());

export function set_collection_bearer(doc: StoreDoc, id: string, text: string): StoreDoc {
  return update_collection(doc, id, (c) => ({ ...c, bearer: bearer_text(text) }));
}

export function set_collection_vault_auth(doc: StoreDoc, id: string, auth: SavedAuth | null): StoreDoc {
  return update_collection(doc, id, (c) => ({ ...c, vault_auth: auth }));
}

export function set_collection_vars(doc: StoreDoc, id: string, variables: Pair[]): StoreDoc {
  return update_collection(doc, id, (c) => ({ ...c, variables }));
}

/** Documentation as typed (never trimmed while typing), null when it holds only white space. */
export function set_collection_docs(doc: StoreDoc, id: string, text: string): StoreDoc {
  return update_collection(doc, id, (c) => ({ ...c, docs: text.trim() === '' ? null : text }));
}

function with_workspace<T extends { workspace_id?: string }>(item: T, workspace_id: string | null): T {
  const next = { ...item };
  if (workspace_id) next.workspace_id = workspace_id;
  else delete next.workspace_id;
  return next;
}

export function set_collection_workspace(doc: StoreDoc, id: string, workspace_id: string | null): StoreDoc {
  return update_collection(doc, id, (c) => with_workspace(c, workspace_id));
}

export function set_cookie_jar(doc: StoreDoc, id: string, on: boolean): StoreDoc {
  return update_collection(doc, id, (c) => ({ ...c, cookie_jar: on }));
}

export function reorder_collection(doc: StoreDoc, id: string, target_id: string): StoreDoc {
  return { ...doc, collections: reorder_list(doc.collections, id, target_id) };
}

export function sort_collection_in(doc: StoreDoc, id: string, mode: SortMode): StoreDoc {
  return update_collection(doc, id, (c) => sort_collection(c, mode));
}

/** A copy named "<name> copy" (made unique among every collection), right after the original. */
export function duplicate_collection(doc: StoreDoc, id: string): StoreDoc {
  const at = doc.collections.findIndex((c) => c.id === id);
  if (at < 0) return doc;
  const source = doc.collections[at];
  const name = unique_name(`${source.name} copy`, doc.collections.map((c) => c.name));
  return { ...doc, collections: insert_at(doc.collections, copy_collection(source, name), at + 1) };
}

export function fork_collection_in(doc: StoreDoc, id: string): StoreDoc {
  const source = find_collection(doc, id);
  return source ? { ...doc, collections: [...doc.collections, fork_collection(source)] } : doc;
}

export interface RemovedCollection {
  collection: Collection;
  index: number;
}

export function remove_collection(doc: StoreDoc, id: string): { doc: StoreDoc; removed: RemovedCollection | null } {
  const index = doc.collections.findIndex((c) => c.id === id);
  if (index < 0) return { doc, removed: null };
  return { doc: { ...doc, collections: doc.collections.filter((c) => c.id !== id) }, removed: { collection: doc.collections[index], index } };
}

export function restore_collection(doc: StoreDoc, removed: RemovedCollection): StoreDoc {
  if (find_collection(doc, removed.collection.id)) return doc;
  return { ...doc, collections: insert_at(doc.collections, removed.collection, removed.index) };
}

// ---- removing and putting back ----

/** A request or folder taken out of a collection, with the place it held: the folder holding it (null at the top level) and its index there. */
export interface Removed<T> {
  cid: string;
  holderId: string | null;
  index: number;
  item: T;
}

export type RemovedFolder = Removed<Folder>;
export type RemovedRequest = Removed<SavedRequest>;

type ListKey = 'requests' | 'folders';

function remove_from<T>(
  doc: StoreDoc,
  cid: string,
  locate: (c: Collection) => Omit<Removed<T>, 'cid'> | null,
  take: (c: Collection) => Collection,
): { doc: StoreDoc; removed: Removed<T> | null } {
  const c = find_collection(doc, cid);
  const found = c && locate(c);
  if (!found) return { doc, removed: null };
  return { doc: update_collection(doc, cid, take), removed: { cid, ...found } };
}

function put_back<T extends SavedRequest | Folder>(
  doc: StoreDoc,
  removed: Removed<T>,
  key: ListKey,
  present: (c: Collection) => boolean,
): { doc: StoreDoc; restored: boolean } {
  const c = find_collection(doc, removed.cid);
  if (!c) return { doc, restored: false };
  if (present(c)) return { doc, restored: true };
  const holder = removed.holderId !== null && find_folder(c, removed.holderId) ? removed.holderId : null;
  // A holder that is gone sends the item to the end of the top level.
  const index = holder === null && removed.holderId !== null ? Number.POSITIVE_INFINITY : removed.index;
  const insert = <L extends { requests: SavedRequest[]; folders?: Folder[] }>(level: L): L => {
    const list = (key === 'requests' ? level.requests : folders_of(level)) as T[];
    return { ...level, [key]: insert_at(list, removed.item, index) };
  };
  const next = holder === null ? insert(c) : update_folder(c, holder, insert);
  return { doc: update_collection(doc, removed.cid, () => next), restored: true };
}

// ---- folders ----

export function new_folder(doc: StoreDoc, cid: string, parent_id: string | null): StoreDoc {
  const folder: Folder = { id: new_id(), name: 'New folder', requests: [], folders: [] };
  return update_collection(doc, cid, (c) => (parent_id !== null && !find_folder(c, parent_id) ? c : append_folder(c, folder, parent_id)));
}

export function rename_folder(doc: StoreDoc, cid: string, folder_id: string, name: string): StoreDoc {
  return update_collection(doc, cid, (c) => update_folder(c, folder_id, (f) => ({ ...f, name })));
}

export function set_folder_vars(doc: StoreDoc, cid: string, folder_id: string, variables: Pair[]): StoreDoc {
  return update_collection(doc, cid, (c) => update_folder(c, folder_id, (f) => ({ ...f, variables })));
}

export function set_folder_bearer(doc: StoreDoc, cid: string, folder_id: string, text: string): StoreDoc {
  return update_collection(doc, cid, (c) => update_folder(c, folder_id, (f) => ({ ...f, bearer: bearer_text(text) })));
}

export function duplicate_folder(doc: StoreDoc, cid: string, folder_id: string): StoreDoc {
  return update_collection(doc, cid, (c) => {
    const found = find_folder(c, folder_id);
    if (!found) return c;
    const copy = copy_folder(found.folder);
    copy.name = unique_name(`${found.folder.name} copy`, found.siblings.map((f) => f.name));
    return insert_folder_after(c, folder_id, copy);
  });
}

/** Whether a collection, and the folder in it when one is named, are still there. */
function destination_exists(doc: StoreDoc, cid: string, folder_id: string | null): boolean {
  const target = find_collection(doc, cid);
  return target !== null && (folder_id === null || find_folder(target, folder_id) !== null);
}

/**
 * The folder appended to the destination's folders. Refused (nothing changes)
 * when the destination is gone or lies inside the folder itself, where the
 * folder would be cut off from the tree.
 */
export function move_folder_to(doc: StoreDoc, cid: string, folder_id: string, target_cid: string, target_folder_id: string | null): StoreDoc {
  const source = find_collection(doc, cid);
  const found = source && find_folder(source, folder_id);
  if (!found || !destination_exists(doc, target_cid, target_folder_id)) return doc;
  if (cid === target_cid && target_folder_id !== null && folder_subtree_ids(found.folder).has(target_folder_id)) return doc;
  const taken = update_collection(doc, cid, (c) => take_folder(c, folder_id).collection);
  return update_collection(taken, target_cid, (c) => append_folder(c, found.folder, target_folder_id));
}

export function reorder_folder_in(doc: StoreDoc, cid: string, folder_id: string, target_id: string): StoreDoc {
  return update_collection(doc, cid, (c) => reorder_folder(c, folder_id, target_id));
}

export function remove_folder_from(doc: StoreDoc, cid: string, folder_id: string): { doc: StoreDoc; removed: RemovedFolder | null } {
  return remove_from(doc, cid, (c) => {
    const place = folder_place(c, folder_id);
    const found = find_folder(c, folder_id);
    return place && found ? { holderId: place.parentId, index: place.index, item: found.folder } : null;
  }, (c) => take_folder(c, folder_id).collection);
}

/** Back where it stood; at the end of the collection's top level when its parent folder is gone. False when its collection is gone. */
export function restore_folder(doc: StoreDoc, removed: RemovedFolder): { doc: StoreDoc; restored: boolean } {
  return put_back(doc, removed, 'folders', (c) => find_folder(c, removed.item.id) !== null);
}

// ---- requests ----

export function rename_request(doc: StoreDoc, cid: string, request_id: string, name: string): StoreDoc {
  return update_collection(doc, cid, (c) => update_request(c, request_id, (r) => ({ ...r, name })));
}

export function duplicate_request(doc: StoreDoc, cid: string, request_id: string): StoreDoc {
  return update_collection(doc, cid, (c) => {
    const place = request_place(c, request_id);
    const source = find_request(c, request_id);
    if (!place || !source) return c;
    const siblings = place.folderId === null ? c.requests : (find_folder(c, place.folderId)?.folder.requests ?? []);
    const copy = { ...copy_request(source), name: unique_name(`${source.name} copy`, siblings.map((r) => r.name)) };
    return insert_request_after(c, request_id, copy);
  });
}

export function move_request_in(doc: StoreDoc, cid: string, request_id: string, folder_id: string | null, before_id: string | null): StoreDoc {
  return update_collection(doc, cid, (c) => move_request(c, request_id, folder_id, before_id));
}

function append_to_level(c: Collection, req: SavedRequest, folder_id: string | null): Collection {
  if (folder_id === null) return append_request(c, req);
  return update_folder(c, folder_id, (f) => ({ ...f, requests: [...f.requests, req] }));
}

export function move_request_to_dest(doc: StoreDoc, cid: string, request_id: string, target_cid: string, target_folder_id: string | null): StoreDoc {
  const source = find_collection(doc, cid);
  const req = source && find_request(source, request_id);
  if (!req || !destination_exists(doc, target_cid, target_folder_id)) return doc;
  const taken = update_collection(doc, cid, (c) => take_request(c, request_id).collection);
  return update_collection(taken, target_cid, (c) => append_to_level(c, req, target_folder_id));
}

export function remove_request(doc: StoreDoc, cid: string, request_id: string): { doc: StoreDoc; removed: RemovedRequest | null } {
  return remove_from(doc, cid, (c) => {
    const place = request_place(c, request_id);
    const req = find_request(c, request_id);
    return place && req ? { holderId: place.folderId, index: place.index, item: req } : null;
  }, (c) => take_request(c, request_id).collection);
}

/** Back where it stood; at the end of the collection's top level when its folder is gone. False when its collection is gone. */
export function restore_request(doc: StoreDoc, removed: RemovedRequest): { doc: StoreDoc; restored: boolean } {
  return put_back(doc, removed, 'requests', (c) => find_request(c, removed.item.id) !== null);
}

function update_examples(doc: StoreDoc, cid: string, request_id: string, fn: (list: unknown[]) => unknown[]): StoreDoc {
  return update_collection(doc, cid, (c) => update_request(c, request_id, (r) => ({ ...r, examples: fn(r.examples ?? []) as SavedRequest['examples'] })));
}

const example_id = (e: unknown) => (typeof e === 'object' && e !== null ? (e as { id?: unknown }).id : undefined);

export function add_example(doc: StoreDoc, cid: string, request_id: string, example: object): StoreDoc {
  return update_examples(doc, cid, request_id, (list) => [...list, example]);
}

export function delete_example(doc: StoreDoc, cid: string, request_id: string, id: string): StoreDoc {
  return update_examples(doc, cid, request_id, (list) => list.filter((e) => example_id(e) !== id));
}

export function rename_example(doc: StoreDoc, cid: string, request_id: string, id: string, name: string): StoreDoc {
  return update_examples(doc, cid, request_id, (list) => list.map((e) => (example_id(e) === id ? { ...(e as object), name } : e)));
}

// ---- saving a tab ----

/** The collection holding a request at any depth. */
export function collection_of_request(doc: StoreDoc, request_id: string): Collection | null {
  return doc.collections.find((c) => find_request(c, request_id) !== null) ?? null;
}

/**
 * The request as the document holds it now with the editor's fields laid over it, so what
 * changed elsewhere since the tab opened (its name, its examples) stays; null when no collection holds it.
 */
export function save_request(doc: StoreDoc, fields: EditorFields): { doc: StoreDoc; req: SavedRequest; cid: string } | null {
  const c = collection_of_request(doc, fields.id);
  const stored = c && find_request(c, fields.id);
  if (!c || !stored) return null;
  const req = { ...stored, ...fields };
  return { doc: update_collection(doc, c.id, (x) => update_request(x, fields.id, () => req)), req, cid: c.id };
}

/** Save as: into the target's top level, or into a new unassigned "My requests" for the new-collection choice or an empty document. */
export function save_request_as(doc: StoreDoc, req: SavedRequest, target: string): { doc: StoreDoc; cid: string } {
  const existing = target === NEW_COLLECTION ? null : find_collection(doc, target);
  if (existing) return { doc: update_collection(doc, existing.id, (c) => append_request(c, req)), cid: existing.id };
  const created = new_collection('My requests', null, [req]);
  return { doc: { ...doc, collections: [...doc.collections, created] }, cid: created.id };
}

// ---- environments ----

export function update_environment(doc: StoreDoc, id: string, fn: (e: Environment) => Environment): StoreDoc {
  return { ...doc, environments: doc.environments.map((e) => (e.id === id ? fn(e) : e)) };
}

export interface RemovedEnvironment {
  environment: Environment;
  index: number;
}

export function remove_environment(doc: StoreDoc, id: string): { doc: StoreDoc; removed: RemovedEnvironment | null } {
  const index = doc.environments.findIndex((e) => e.id === id);
  if (index < 0) return { doc, removed: null };
  return { doc: { ...doc, environments: doc.environments.filter((e) => e.id !== id) }, removed: { environment: doc.environments[index], index } };
}

export function restore_environment(doc: StoreDoc, removed: RemovedEnvironment): StoreDoc {
  if (doc.environments.some((e) => e.id === removed.environment.id)) return doc;
  return { ...doc, environments: insert_at(doc.environments, removed.environment, removed.index) };
}

/** A copy without the sync keys, named uniquely from the name and " copy", appended. */
export function duplicate_environment(doc: StoreDoc, id: string): StoreDoc {
  const source = doc.environments.find((e) => e.id === id);
  if (!source) return doc;
  const name = unique_name(`${source.name} copy`, doc.environments.map((e) => e.name));
  return { ...doc, environments: [...doc.environments, copy_environment(source, name)] };
}

export function set_environment_workspace(doc: StoreDoc, id: string, workspace_id: string | null): StoreDoc {
  return update_environment(doc, id, (e) => with_workspace(e, workspace_id));
}

// ---- workspaces ----

export function create_workspace(doc: StoreDoc, name: string, kind: WorkspaceKind): { doc: StoreDoc; workspace: Workspace } {
  const workspace: Workspace = { id: new_id(), name, kind };
  return { doc: { ...doc, workspaces: [...(doc.workspaces ?? []), workspace] }, workspace };
}

/** "Workspace N" or "Team N", N being one more than the workspaces there are (not made unique). */
export function next_workspace_name(existing: number, kind: WorkspaceKind): string {
  return `${kind === 'team' ? 'Team' : 'Workspace'} ${existing + 1}`;
}

export function rename_workspace(doc: StoreDoc, id: string, name: string): StoreDoc {
  if (!doc.workspaces) return doc;
  return { ...doc, workspaces: doc.workspaces.map((w) => (w.id === id ? { ...w, name } : w)) };
}

export function reorder_workspace(doc: StoreDoc, id: string, target_id: string): StoreDoc {
  if (!doc.workspaces) return doc;
  return { ...doc, workspaces: reorder_list(doc.workspaces, id, target_id) };
}

export interface RemovedWorkspace {
  workspace: Workspace;
  index: number;
  collectionIds: string[];
  environmentIds: string[];
}

/** The workspace goes; its collections and environments become unassigned. */
export function remove_workspace(doc: StoreDoc, id: string): { doc: StoreDoc; removed: RemovedWorkspace | null } {
  const list = doc.workspaces ?? [];
  const index = list.findIndex((w) => w.id === id);
  if (index < 0) return { doc, removed: null };
  const mine = (item: { workspace_id?: string }) => item.workspace_id === id;
  const removed: RemovedWorkspace = {
    workspace: list[index],
    index,
    collectionIds: doc.collections.filter(mine).map((c) => c.id),
    environmentIds: doc.environments.filter(mine).map((e) => e.id),
  };
  return {
    doc: {
      ...doc,
      workspaces: list.filter((w) => w.id !== id),
      collections: doc.collections.map((c) => (mine(c) ? with_workspace(c, null) : c)),
      environments: doc.environments.map((e) => (mine(e) ? with_workspace(e, null) : e)),
    },
    removed,
  };
}

/** The workspace back in its place, and its items that still exist and are still unassigned back in it. */
export function restore_workspace(doc: StoreDoc, removed: RemovedWorkspace): StoreDoc {
  const list = doc.workspaces ?? [];
  if (list.some((w) => w.id === removed.workspace.id)) return doc;
  const back = <T extends { id: string; workspace_id?: string }>(ids: string[]) => (item: T) =>
    ids.includes(item.id) && !item.workspace_id ? with_workspace(item, removed.workspace.id) : item;
  return {
    ...doc,
    workspaces: insert_at(list, removed.workspace, removed.index),
    collections: doc.collections.map(back(removed.collectionIds)),
    environments: doc.environments.map(back(removed.environmentIds)),
  };
}

// ---- copy to ----

export type CopyTarget =
  | { kind: 'request'; collectionId: string; request: SavedRequest }
  | { kind: 'folder'; collectionId: string; folder: Folder }
  | { kind: 'collection'; collection: Collection }
  | { kind: 'environment'; environment: Environment }
  | { kind: 'workspace'; workspace: Workspace };

export interface CopyChoice {
  name: string;
  collectionId?: string;
  folderId?: string | null;
  workspaceId?: string | null;
}

function copy_into_collection(doc: StoreDoc, target: CopyTarget & { kind: 'request' | 'folder' }, choice: CopyChoice, selected: string | null): StoreDoc {
  let next = doc;
  let cid = choice.collectionId ?? NEW_COLLECTION;
  if (cid === NEW_COLLECTION) {
    const created: Collection = { ...new_collection('New collection', selected), folders: [] };
    next = { ...doc, collections: [...doc.collections, created] };
    cid = created.id;
  }
  const folder_id = choice.folderId ?? null;
  return update_collection(next, cid, (c) => {
    const level = folder_id === null ? c : find_folder(c, folder_id)?.folder;
    if (!level) return c;
    if (target.kind === 'request') {
      const copy = { ...copy_request(target.request), name: unique_name(choice.name, level.requests.map((r) => r.name)) };
      return append_to_level(c, copy, folder_id);
    }
    const copy = { ...copy_folder(target.folder), name: unique_name(choice.name, folders_of(level).map((f) => f.name)) };
    return append_folder(c, copy, folder_id);
  });
}

/** The copy the copy-to dialog asked for; `select` names a workspace to select afterwards. */
export function copy_to(doc: StoreDoc, target: CopyTarget, choice: CopyChoice, selected: string | null): { doc: StoreDoc; select?: string } {
  switch (target.kind) {
    case 'request':
    case 'folder':
      return { doc: copy_into_collection(doc, target, choice, selected) };
    case 'collection': {
      const name = unique_name(choice.name, doc.collections.map((c) => c.name));
      const copy = with_workspace(copy_collection(target.collection, name), choice.workspaceId ?? null);
      return { doc: { ...doc, collections: [...doc.collections, copy] } };
    }
    case 'environment': {
      const name = unique_name(choice.name, doc.environments.map((e) => e.name));
      const copy = with_workspace(copy_environment(target.environment, name), choice.workspaceId ?? null);
      return { doc: { ...doc, environments: [...doc.environments, copy] } };
    }
    case 'workspace': {
      const source = target.workspace.id;
      const made = create_workspace(doc, choice.name, target.workspace.kind);
      const into = made.workspace.id;
      const collections = doc.collections.filter((c) => c.workspace_id === source).map((c) => ({ ...copy_collection(c), workspace_id: into }));
      const environments = doc.environments.filter((e) => e.workspace_id === source).map((e) => ({ ...copy_environment(e), workspace_id: into }));
      return {
        doc: { ...made.doc, collections: [...made.doc.collections, ...collections], environments: [...made.doc.environments, ...environments] },
        select: into,
      };
    }
  }
}

// ---- history ----

/** A send or connection in front of the history, the oldest beyond 100 dropped. */
export function record_history(doc: StoreDoc, sent: { method: string; url: string; status: number; duration_ms: number }): Checked<StoreDoc> {
  const entry = normalize_history_entry({ id: new_id(), at: now_iso(), ...sent });
  if (!entry.ok) return entry;
  return { ok: true, value: { ...doc, history: [entry.value, ...doc.history].slice(0, HISTORY_LIMIT) } };
}

export function clear_history(doc: StoreDoc): { doc: StoreDoc; cleared: HistoryEntry[] } {
  return { doc: { ...doc, history: [] }, cleared: doc.history };
}

/** The cleared entries back behind whatever was recorded since, still at most 100. */
export function restore_history(doc: StoreDoc, cleared: HistoryEntry[]): StoreDoc {
  const kept = new Set(doc.history.map((h) => h.id));
  return { ...doc, history: [...doc.history, ...cleared.filter((h) => !kept.has(h.id))].slice(0, HISTORY_LIMIT) };
}

// ---- imports ----

/** Each record checked and normalised; the first refusal refuses them all. */
function all_checked<T>(items: unknown[], check: (v: unknown) => Checked<T>): Checked<T[]> {
  const out: T[] = [];
  for (const item of items) {
    const c = check(item);
    if (!c.ok) return c;
    out.push(c.value);
  }
  return { ok: true, value: out };
}

export const check_collections = (items: unknown[]) => all_checked(items, normalize_collection);

/** The names of imports that clash with an existing collection's name. */
export function import_clashes(doc: StoreDoc, imports: Collection[]): string[] {
  const names = new Set(doc.collections.map((c) => c.name));
  return imports.filter((c) => names.has(c.name)).map((c) => c.name);
}

/** Imports appended, or, with `replace`, each existing collection of an imported name replaced in place by the (last) import of that name. */
export function add_imports(doc: StoreDoc, imports: Collection[], replace: boolean): StoreDoc {
  if (!replace) return { ...doc, collections: [...doc.collections, ...imports] };
  const by_name = new Map(imports.map((c) => [c.name, c]));
  const existing = new Set(doc.collections.map((c) => c.name));
  return {
    ...doc,
    collections: [...doc.collections.map((c) => by_name.get(c.name) ?? c), ...imports.filter((c) => !existing.has(c.name))],
  };
}

export function add_environment(doc: StoreDoc, value: unknown): Checked<{ doc: StoreDoc; environment: Environment }> {
  const env = normalize_environment(value);
  if (!env.ok) return env;
  return { ok: true, value: { doc: { ...doc, environments: [...doc.environments, env.value] }, environment: env.value } };
}
