// What travels to the server for each synchronised item, the fingerprints that
// tell whether an item changed, and how pulled documents and conflict copies
// are taken into the local document. The server holds the reference copy: a
// pulled item whose version differs from the local one replaces it, while a
// local item at the server's version whose content differs holds edits that
// were never pushed and is kept, so a later push sends it.
import type { Json, RemoteDoc } from '../bridge';
import type { Collection, Environment, Workspace } from '../workspace/document';
import { normalize_collection, normalize_environment, normalize_workspace, type Checked } from '../workspace/normalize';

export type SyncKind = 'collection' | 'environment';

/** The client id, kind and name under which the workspace list travels. */
export const WORKSPACE_LIST = { clientId: 'workspaces', kind: 'workspace', name: 'Workspaces' } as const;

const COLLECTION_BOOKKEEPING = ['sync', 'sync_version', 'shared', 'shared_role'];
const ENVIRONMENT_BOOKKEEPING = ['sync', 'sync_version'];

type Obj = Record<string, unknown>;
const is_object = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);

function without(record: object, keys: string[]): Obj {
  const out: Obj = { ...record };
  for (const k of keys) delete out[k];
  return out;
}

export const collection_sync_doc = (c: Collection): Obj => without(c, COLLECTION_BOOKKEEPING);
export const environment_sync_doc = (e: Environment): Obj => without(e, ENVIRONMENT_BOOKKEEPING);

/**
 * JSON text with the members of every object in sorted order, so that the
 * same content gives the same text whatever order its keys were written in.
 * Members whose value JSON leaves out (undefined) are left out here too.
 */
export function canonical_json(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map((v) => (v === undefined ? 'null' : canonical_json(v))).join(',')}]`;
  if (is_object(value)) {
    const members = Object.keys(value)
      .sort()
      .filter((k) => value[k] !== undefined)
      .map((k) => `${JSON.stringify(k)}:${canonical_json(value[k])}`);
    return `{${members.join(',')}}`;
  }
  return JSON.stringify(value ?? null);
}

export const collection_fingerprint = (c: Collection): string => canonical_json(collection_sync_doc(c));
export const environment_fingerprint = (e: Environment): string => canonical_json(environment_sync_doc(e));
export const workspace_list_fingerprint = (list: Workspace[] | undefined): string => canonical_json(list ?? []);

export function fingerprint_of(kind: SyncKind, item: Collection | Environment): string {
  return kind === 'collection' ? collection_fingerprint(item as Collection) : environment_fingerprint(item as Environment);
}

// ---- adopting pulled documents ----

interface KindRules<T extends { id: string; sync_version?: number }> {
  kind: SyncKind;
  normalize: (v: unknown) => Checked<T>;
  candidate: (doc: Obj, remote: RemoteDoc) => Obj;
  fingerprint: (item: T) => string;
}

const COLLECTION_RULES: KindRules<Collection> = {
  kind: 'collection',
  normalize: normalize_collection,
  candidate: (doc, remote) =>
    remote.shared === true
      ? { ...doc, sync: false, sync_version: remote.version, shared: true, shared_role: remote.role ?? null }
      : { ...doc, sync: true, sync_version: remote.version, shared: false, shared_role: null },
  fingerprint: collection_fingerprint,
};

const ENVIRONMENT_RULES: KindRules<Environment> = {
  kind: 'environment',
  normalize: normalize_environment,
  candidate: (doc, remote) => ({ ...doc, sync: true, sync_version: remote.version }),
  fingerprint: environment_fingerprint,
};

/** A pulled document's doc as a local item, through the same checks as any record from outside; null when it does not read. */
function pulled_item<T extends { id: string }>(rules: KindRules<T>, remote: RemoteDoc): T | null {
  if (!is_object(remote.doc) || typeof remote.doc.id !== 'string' || remote.doc.id === '') return null;
  const checked = rules.normalize(rules.candidate(remote.doc, remote));
  return checked.ok ? checked.value : null;
}

function adopt_pulled<T extends { id: string; sync_version?: number }>(
  rules: KindRules<T>,
  local: T[],
  pulled: RemoteDoc[],
): { items: T[]; adopted: number } {
  const items = [...local];
  const index = new Map(items.map((item, i) => [item.id, i]));
  let adopted = 0;
  for (const remote of pulled) {
    if (remote.kind !== rules.kind) continue;
    const candidate = pulled_item(rules, remote);
    if (candidate === null) continue;
    const at = index.get(candidate.id);
    if (at === undefined) {
      index.set(candidate.id, items.length);
      items.push(candidate);
      adopted++;
    } else if ((items[at].sync_version ?? -1) !== remote.version) {
      items[at] = candidate;
      adopted++;
    }
    // Same version: equal content stays as it is, other content holds unpushed edits and stays too.
  }
  return { items, adopted };
}

export function adopt_pulled_collections(local: Collection[], pulled: RemoteDoc[]): { collections: Collection[]; adopted: number } {
  const { items, adopted } = adopt_pulled(COLLECTION_RULES, local, pulled);
  return { collections: items, adopted };
}

export function adopt_pulled_environments(local: Environment[], pulled: RemoteDoc[]): { environments: Environment[]; adopted: number } {
  const { items, adopted } = adopt_pulled(ENVIRONMENT_RULES, local, pulled);
  return { environments: items, adopted };
}

/** Whether a local item is exactly the copy the server returned for it (what a pull may mark as pushed). */
export function equals_pulled(kind: SyncKind, item: Collection | Environment, pulled: RemoteDoc[]): boolean {
  const rules = kind === 'collection' ? COLLECTION_RULES : ENVIRONMENT_RULES;
  const remote = pulled.find((r) => r.kind === kind && is_object(r.doc) && r.doc.id === item.id);
  if (!remote || remote.version !== item.sync_version) return false;
  const candidate = pulled_item(rules as KindRules<Collection | Environment>, remote);
  return candidate !== null && fingerprint_of(kind, candidate) === fingerprint_of(kind, item);
}

/** The local list with every entry of `incoming` that has an id set into it: in place of the same id, else at the end. */
export function unite_workspaces(local: Workspace[], incoming: unknown): Workspace[] {
  const out = [...local];
  const index = new Map(out.map((w, i) => [w.id, i]));
  for (const entry of Array.isArray(incoming) ? incoming : []) {
    if (!is_object(entry) || typeof entry.id !== 'string' || entry.id === '') continue;
    const checked = normalize_workspace(entry);
    if (!checked.ok) continue;
    const at = index.get(checked.value.id);
    if (at === undefined) {
      index.set(checked.value.id, out.length);
      out.push(checked.value);
    } else {
      out[at] = checked.value;
    }
  }
  return out;
}

export function merge_pulled_workspaces(
  local: Workspace[],
  pulled: RemoteDoc[],
): { workspaces: Workspace[]; changed: boolean; version: number | null } {
  const remote = pulled.find((r) => r.kind === WORKSPACE_LIST.kind);
  if (!remote) return { workspaces: local, changed: false, version: null };
  const list = is_object(remote.doc) ? remote.doc.workspaces : undefined;
  if (!Array.isArray(list)) return { workspaces: local, changed: false, version: remote.version };
  const workspaces = unite_workspaces(local, list);
  return { workspaces, changed: workspace_list_fingerprint(workspaces) !== workspace_list_fingerprint(local), version: remote.version };
}

/** A conflict's current copy as the local item: its doc with sync on at the server's version; null when it does not read. */
export function conflict_copy<T extends Collection | Environment>(kind: SyncKind, current: RemoteDoc): T | null {
  if (!is_object(current.doc)) return null;
  const candidate = { ...current.doc, sync: true, sync_version: current.version };
  const checked = kind === 'collection' ? normalize_collection(candidate) : normalize_environment(candidate);
  return checked.ok ? (checked.value as T) : null;
}

/** The doc the workspace list travels as. */
export function workspace_list_doc(list: Workspace[]): Json {
  return { workspaces: list as unknown as Json };
}
