// What each variable a request uses stands for, for the variables panel.
import { is_dynamic_variable } from './dynamic_variables';
import { lookup_of, type Pair } from './pairs';
import { all_placeholder_names, is_dynamic_name, resolve_placeholders } from './placeholders';
import { read_vault_ref } from './vault_refs';

export type VariableKind = 'dynamic' | 'unresolved' | 'secret' | 'value';

export interface VariableInfo {
  name: string;
  kind: VariableKind;
  value: string;
}

export interface InspectedRequest {
  url: string;
  headers: readonly Pair[];
  params: readonly Pair[];
  body: string | null;
  bearer: string | null;
  basic_auth: { username: string; password: string } | null;
}

/** The texts of a request in the order their names are listed. */
function request_texts(r: InspectedRequest): (string | null | undefined)[] {
  return [
    r.url,
    r.body,
    ...r.params.flat(),
    ...r.headers.flat(),
    r.bearer,
    r.basic_auth?.username,
    r.basic_auth?.password,
  ];
}

function describe(name: string, lookup: Map<string, string>, pairs: readonly Pair[]): VariableInfo {
  if (is_dynamic_name(name)) {
    return is_dynamic_variable(name)
      ? { name, kind: 'dynamic', value: 'generated fresh at send' }
      : { name, kind: 'unresolved', value: 'unknown dynamic variable' };
  }
  const value = lookup.get(name);
  if (value === undefined || value === '') return { name, kind: 'unresolved', value: 'not set in any scope' };
  if (read_vault_ref(value) !== null) return { name, kind: 'secret', value: 'vault credential — resolved at send' };
  return { name, kind: 'value', value: resolve_placeholders(value, pairs) };
}

/** Every variable the request's texts name, each once in order of first appearance, described against the pairs. */
export function inspect_variables(request: InspectedRequest, pairs: readonly Pair[]): VariableInfo[] {
  const names = new Set(request_texts(request).flatMap(all_placeholder_names));
  const lookup = lookup_of(pairs);
  return Array.from(names, (name) => describe(name, lookup, pairs));
}
