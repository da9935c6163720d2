// The pure rules of environments: the per-variable metadata (secret, shared
// initial value, description), which environments a workspace shows, the
// name of a new one, the proxy choice, and what "Move to vault" leaves behind.
// Every function returns a new record and leaves the one it was given intact.
import type { ProxySettings } from '../bridge';
import { read_vault_ref, vault_ref_text } from '../request/vault_refs';
import type { Environment, Pair } from '../workspace/document';
import { new_id } from '../workspace/ids';
import { filter_by_workspace } from '../workspace/workspaces';

export interface VariableMeta {
  secret?: boolean;
  initial?: string;
  description?: string;
}

type MetaMap = Record<string, VariableMeta>;

const is_object = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

function meta_map(env: Environment): MetaMap {
  return is_object(env.meta) ? (env.meta as MetaMap) : {};
}

const own = (map: MetaMap, name: string): VariableMeta | undefined =>
  Object.prototype.hasOwnProperty.call(map, name) && is_object(map[name]) ? map[name] : undefined;

export function meta_of(env: Environment, name: string): VariableMeta {
  return own(meta_map(env), name) ?? {};
}

function with_entry(env: Environment, name: string, entry: VariableMeta): Environment {
  const meta: MetaMap = { ...meta_map(env) };
  if (Object.keys(entry).length === 0) delete meta[name];
  else meta[name] = entry;
  return { ...env, meta };
}

/** Merges the patch; an empty description and a false secret are removed, an entry left empty goes. */
export function set_meta(env: Environment, name: string, patch: VariableMeta): Environment {
  const entry: VariableMeta = { ...meta_of(env, name), ...patch };
  if (entry.description === '' || entry.description === undefined) delete entry.description;
  if (entry.secret !== true) delete entry.secret;
  if (entry.initial === undefined) delete entry.initial;
  return with_entry(env, name, entry);
}

export function rename_meta(env: Environment, from: string, to: string): Environment {
  const entry = own(meta_map(env), from);
  if (from === to || entry === undefined) return env;
  const meta: MetaMap = { ...meta_map(env), [to]: entry };
  delete meta[from];
  return { ...env, meta };
}

export function is_modified(env: Environment, name: string): boolean {
  const initial = meta_of(env, name).initial;
  if (initial === undefined) return false;
  return initial !== (env.vars.find(([k]) => k === name)?.[1] ?? '');
}

export function reset_to_initial(env: Environment, name: string): Environment {
  const initial = meta_of(env, name).initial;
  if (initial === undefined) return env;
  return { ...env, vars: env.vars.map(([k, v]): Pair => (k === name ? [k, initial] : [k, v])) };
}

export function persist_as_initial(env: Environment): Environment {
  let next = env;
  for (const [key, value] of env.vars) if (key.trim() !== '') next = set_meta(next, key, { initial: value });
  return next;
}

/** All environments with no workspaces or none selected; else the unassigned ones and those of the selected workspace. */
export function visible_environments(environments: Environment[], workspace_id: string | null, any_workspaces: boolean): Environment[] {
  return filter_by_workspace(environments, workspace_id, any_workspaces);
}

/** "Env N", N one more than all environments there are, in the selected workspace when there is one. */
export function new_environment(all: number, workspace_id: string | null): Environment {
  const env: Environment = { id: new_id(), name: `Env ${all + 1}`, vars: [] };
  if (workspace_id) env.workspace_id = workspace_id;
  return env;
}

export type ProxyMode = 'system' | 'custom' | 'off';

const PROXY_BASE: ProxySettings = { mode: 'system', url: null, username: null, credential_id: null, field: null, bypass: null };

/** The environment's proxy for a chosen mode: the defaults, then what is stored, then the mode; null for the global setting. */
export function with_proxy_mode(env: Environment, mode: ProxyMode | null): Environment {
  if (mode === null) return { ...env, proxy: null };
  const stored = is_object(env.proxy) ? env.proxy : {};
  return { ...env, proxy: { ...PROXY_BASE, ...stored, mode } };
}

export function proxy_of(env: Environment): ProxySettings | null {
  return is_object(env.proxy) ? (env.proxy as unknown as ProxySettings) : null;
}

/** The name a vault credential made from a variable gets. */
export function credential_name(key: string): string {
  return `vaviz: ${key === '' ? 'secret' : key}`;
}

/**
 * The environment once the value of `key` went to the vault as `credential_id`:
 * every variable of that name still holding the moved value holds the reference
 * instead, and a stored initial value is replaced by it too, so no copy of the
 * plaintext stays in the document.
 */
export function moved_to_vault(env: Environment, key: string, value: string, credential_id: string): Environment {
  const ref = vault_ref_text(credential_id, 'value');
  const vars = env.vars.map(([k, v]): Pair => (k === key && v === value ? [k, ref] : [k, v]));
  const next = { ...env, vars };
  const initial = meta_of(env, key).initial;
  return initial !== undefined && read_vault_ref(initial) === null ? set_meta(next, key, { initial: ref }) : next;
}

export const variables_label = (n: number) => `${n} variable${n === 1 ? '' : 's'}`;
