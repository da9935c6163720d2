// Records that come into the document from outside (imports, own files,
// pulled documents, history) are checked and put into the shape the store
// reads, here, before they are added. A record the store could not read would
// make every later save fail; a record that cannot be repaired is refused
// with a sentence instead, and nothing is added.
import type { Json } from '../bridge';
import type {
  BasicAuth,
  Collection,
  Environment,
  Folder,
  HistoryEntry,
  Pair,
  SavedAuth,
  SavedRequest,
  Workspace,
} from './document';
import { new_id, now_iso } from './ids';

export type Checked<T> = { ok: true; value: T } | { ok: false; error: string };

type Obj = Record<string, unknown>;

class Refusal extends Error {}

/**
 * How deep a collection may nest. The store refuses arguments nested deeper
 * than 127; the document, its list and the save call's own object take three.
 */
export const MAX_RECORD_DEPTH = 120;

const is_object = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const text_or_null = (v: unknown): string | null => (typeof v === 'string' ? v : null);
const list_of = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

function object_at(v: unknown, what: string): Obj {
  if (!is_object(v)) throw new Refusal(`${what} is not a JSON object`);
  return v;
}

function name_of(record: Obj, what: string): string {
  if (typeof record.name !== 'string') throw new Refusal(`${what} has no name`);
  return record.name;
}

function id_of(record: Obj): string {
  return typeof record.id === 'string' && record.id !== '' ? record.id : new_id();
}

/** Text pairs; a number or flag becomes its text, any other entry is left out. */
export function normalize_pairs(v: unknown): Pair[] {
  const text = (x: unknown) => (typeof x === 'string' ? x : typeof x === 'number' || typeof x === 'boolean' ? String(x) : null);
  const out: Pair[] = [];
  for (const entry of list_of(v)) {
    if (!Array.isArray(entry) || entry.length !== 2) continue;
    const [name, value] = [text(entry[0]), text(entry[1])];
    if (name !== null && value !== null) out.push([name, value]);
  }
  return out;
}

const AUTH_TEXTS = ['header_name', 'location', 'region', 'service', 'access_key_id', 'username'] as const;

function saved_auth(v: unknown): SavedAuth | null {
  if (!is_object(v) || typeof v.credential_id !== 'string' || typeof v.field !== 'string' || typeof v.scheme !== 'string') return null;
  const auth: SavedAuth = { credential_id: v.credential_id, field: v.field, scheme: v.scheme };
  for (const k of AUTH_TEXTS) if (k in v) auth[k] = text_or_null(v[k]);
  return auth;
}

function basic_auth(v: unknown): BasicAuth | null {
  if (!is_object(v) || typeof v.username !== 'string' || typeof v.password !== 'string') return null;
  return { username: v.username, password: v.password };
}

function captures(v: unknown): Json[] {
  return list_of(v).flatMap((c) =>
    is_object(c) && typeof c.var === 'string' && typeof c.source === 'string' && typeof c.path === 'string'
      ? [{ var: c.var, source: c.source, path: c.path }]
      : [],
  );
}

function secret_ref(v: unknown): Obj | null {
  return is_object(v) && typeof v.credential_id === 'string' && typeof v.field === 'string'
    ? { credential_id: v.credential_id, field: v.field }
    : null;
}

function oauth2(v: unknown): Obj | null {
  if (!is_object(v) || typeof v.token_url !== 'string' || typeof v.client_id !== 'string') return null;
  const client_secret = secret_ref(v.client_secret);
  if (!client_secret) return null;
  return { token_url: v.token_url, client_id: v.client_id, client_secret, scope: text_or_null(v.scope), client_auth: text_or_null(v.client_auth) };
}

function mtls(v: unknown): Obj | null {
  return is_object(v) && typeof v.credential_id === 'string' ? { credential_id: v.credential_id } : null;
}

function examples(v: unknown): Json[] {
  return list_of(v).map((e) => (is_object(e) && typeof e.id !== 'string' ? { ...e, id: new_id() } : e)) as Json[];
}

function checked<T>(build: () => T): Checked<T> {
  try {
    return { ok: true, value: build() };
  } catch (e) {
    if (e instanceof Refusal) return { ok: false, error: e.message };
    throw e;
  }
}

function request_from(v: unknown, what: string): SavedRequest {
  const r = object_at(v, what);
  const req: SavedRequest = {
    ...r,
    id: id_of(r),
    name: name_of(r, what),
    method: typeof r.method === 'string' && r.method.trim() !== '' ? r.method : 'GET',
    url: typeof r.url === 'string' ? r.url : '',
    headers: normalize_pairs(r.headers),
    params: normalize_pairs(r.params),
    body: text_or_null(r.body),
    body_type: text_or_null(r.body_type),
    auth: saved_auth(r.auth),
    bearer: text_or_null(r.bearer),
    basic_auth: basic_auth(r.basic_auth),
    captures: captures(r.captures),
  };
  if ('oauth2' in r) req.oauth2 = oauth2(r.oauth2);
  if ('mtls' in r) req.mtls = mtls(r.mtls);
  if ('examples' in r) req.examples = examples(r.examples);
  if ('docs' in r) req.docs = text_or_null(r.docs);
  return req;
}

/** Folders below one another; each takes two levels of the saved text. */
const MAX_FOLDER_NESTING = MAX_RECORD_DEPTH / 2;

function level_from(r: Obj, what: string, nesting: number): { requests: SavedRequest[]; folders: Folder[] } {
  if (nesting > MAX_FOLDER_NESTING) throw new Refusal(`${what} is nested too deeply to be saved`);
  return {
    requests: list_of(r.requests).map((x, i) => request_from(x, `request ${i + 1} of ${what}`)),
    folders: list_of(r.folders).map((x, i) => folder_from(x, `folder ${i + 1} of ${what}`, nesting + 1)),
  };
}

function folder_from(v: unknown, what: string, nesting: number): Folder {
  const r = object_at(v, what);
  const name = name_of(r, what);
  return {
    ...r,
    id: id_of(r),
    name,
    ...level_from(r, `folder “${name}”`, nesting),
    bearer: text_or_null(r.bearer),
    vault_auth: saved_auth(r.vault_auth),
    variables: normalize_pairs(r.variables),
  };
}

/** The page's own keys of collections and environments, kept only in their own form. */
function page_keys(record: Obj): Obj {
  const out: Obj = { ...record };
  const keep_if = (key: string, ok: (v: unknown) => boolean) => {
    if (key in out && !ok(out[key])) delete out[key];
  };
  keep_if('workspace_id', (v) => typeof v === 'string' && v !== '');
  keep_if('cookie_jar', (v) => typeof v === 'boolean');
  keep_if('sync', (v) => typeof v === 'boolean');
  keep_if('sync_version', (v) => typeof v === 'number' && Number.isFinite(v));
  keep_if('shared', (v) => typeof v === 'boolean');
  keep_if('shared_role', (v) => v === null || typeof v === 'string');
  keep_if('docs', (v) => v === null || typeof v === 'string');
  return out;
}

/** Whether a value nests deeper than `limit`; it never descends further than that. */
function deeper_than(v: unknown, limit: number): boolean {
  if (!Array.isArray(v) && !is_object(v)) return false;
  if (limit === 0) return true;
  return Object.values(v).some((x) => deeper_than(x, limit - 1));
}

function within_depth<T>(record: T, what: string): T {
  if (deeper_than(record, MAX_RECORD_DEPTH)) throw new Refusal(`${what} is nested too deeply to be saved`);
  return record;
}

export function normalize_request(v: unknown): Checked<SavedRequest> {
  return checked(() => within_depth(request_from(v, 'the request'), 'the request'));
}

export function normalize_folder(v: unknown): Checked<Folder> {
  return checked(() => within_depth(folder_from(v, 'the folder', 1), 'the folder'));
}

export function normalize_collection(v: unknown): Checked<Collection> {
  return checked(() => {
    const r = object_at(v, 'the collection');
    const name = name_of(r, 'the collection');
    const collection: Collection = {
      ...page_keys(r),
      id: id_of(r),
      name,
      ...level_from(r, `collection “${name}”`, 0),
      bearer: text_or_null(r.bearer),
      basic_auth: basic_auth(r.basic_auth),
      vault_auth: saved_auth(r.vault_auth),
      variables: normalize_pairs(r.variables),
    };
    return within_depth(collection, `collection “${name}”`);
  });
}

export function normalize_environment(v: unknown): Checked<Environment> {
  return checked(() => {
    const r = object_at(v, 'the environment');
    const name = name_of(r, 'the environment');
    const env: Environment = { ...page_keys(r), id: id_of(r), name, vars: normalize_pairs(r.vars) };
    return within_depth(env, `environment “${name}”`);
  });
}

function whole_number(v: unknown, max: number): number {
  if (typeof v !== 'number' || !Number.isFinite(v)) return 0;
  return Math.min(max, Math.max(0, Math.round(v)));
}

/** Only the six keys the store keeps; a status outside 0…65535 or a duration that is no number reads as 0. */
export function normalize_history_entry(v: unknown): Checked<HistoryEntry> {
  return checked(() => {
    const r = object_at(v, 'the history entry');
    if (typeof r.method !== 'string' || typeof r.url !== 'string') throw new Refusal('the history entry has no method or URL');
    return {
      id: id_of(r),
      at: typeof r.at === 'string' && r.at !== '' ? r.at : now_iso(),
      method: r.method,
      url: r.url,
      status: whole_number(r.status, 65535),
      duration_ms: whole_number(r.duration_ms, Number.MAX_SAFE_INTEGER),
    };
  });
}

export function normalize_workspace(v: unknown): Checked<Workspace> {
  return checked(() => {
    const r = object_at(v, 'the workspace');
    return { id: id_of(r), name: name_of(r, 'the workspace'), kind: r.kind === 'team' ? 'team' : 'personal' };
  });
}
