// GraphQL schema tools: the introspection request, the schema it answers and a
// skeleton query for one root field.
import type { Json } from '../bridge';
import type { EditorState } from './editor_model';
import { own_auth_spec } from './editor_model';
import { spec_settings, timeout_inherited } from './effective_settings';
import { is_object, own_member, type JsonValue } from './json_values';
import { has_header, type Pair } from './pairs';
import { request_url, send_resolver, settings_in_force, used_secret_vars, type SendContext } from './send_spec';
import { split_secret_vars } from './vault_refs';

export interface GraphqlArg {
  name: string;
  type: string;
  typeName: string;
}

export interface GraphqlField extends GraphqlArg {
  args: GraphqlArg[];
}

export interface GraphqlType {
  name: string;
  kind: string;
  fields: GraphqlField[];
  enumValues: string[];
}

export interface GraphqlSchema {
  queryType: string | null;
  mutationType: string | null;
  types: Map<string, GraphqlType>;
  queries: GraphqlField[];
  mutations: GraphqlField[];
}

export const NO_SCHEMA = 'no __schema in the response — is this a GraphQL endpoint?';

function type_ref_fragment(depth: number): string {
  return depth === 0 ? 'kind name' : `kind name ofType { ${type_ref_fragment(depth - 1)} }`;
}

export const INTROSPECTION_QUERY =
  'query IntrospectionQuery { __schema { queryType { name } mutationType { name } types { kind name ' +
  'fields(includeDeprecated: true) { name args { name type { ...TypeRef } } type { ...TypeRef } } ' +
  'enumValues(includeDeprecated: true) { name } } } } ' +
  `fragment TypeRef on __Type { ${type_ref_fragment(7)} }`;

const text_of = (v: JsonValue | undefined): string | null => (typeof v === 'string' ? v : null);
const list_of = (v: JsonValue | undefined): JsonValue[] => (Array.isArray(v) ? v : []);

/** The type as written ("[User!]!") and the named type inside its wrappers. */
function type_display(ref: JsonValue | undefined): { type: string; typeName: string } {
  if (!is_object(ref)) return { type: '?', typeName: '?' };
  const kind = text_of(own_member(ref, 'kind'));
  if (kind === 'NON_NULL' || kind === 'LIST') {
    const inner = type_display(own_member(ref, 'ofType'));
    return { type: kind === 'NON_NULL' ? `${inner.type}!` : `[${inner.type}]`, typeName: inner.typeName };
  }
  const name = text_of(own_member(ref, 'name')) ?? '?';
  return { type: name, typeName: name };
}

function arg_of(v: JsonValue): GraphqlArg {
  return { name: text_of(own_member(v, 'name')) ?? '', ...type_display(own_member(v, 'type')) };
}

function field_of(v: JsonValue): GraphqlField {
  return { ...arg_of(v), args: list_of(own_member(v, 'args')).map(arg_of) };
}

export function parse_schema(result: JsonValue): GraphqlSchema {
  const schema = own_member(own_member(result, 'data'), '__schema');
  if (!is_object(schema)) throw new Error(NO_SCHEMA);
  const types = new Map<string, GraphqlType>();
  for (const t of list_of(own_member(schema, 'types'))) {
    const name = text_of(own_member(t, 'name'));
    if (name === null) continue;
    types.set(name, {
      name,
      kind: text_of(own_member(t, 'kind')) ?? '',
      fields: list_of(own_member(t, 'fields')).map(field_of),
      enumValues: list_of(own_member(t, 'enumValues')).flatMap((e) => text_of(own_member(e, 'name')) ?? []),
    });
  }
  const root = (key: string) => text_of(own_member(own_member(schema, key), 'name'));
  const queryType = root('queryType');
  const mutationType = root('mutationType');
  const fields = (name: string | null) => (name === null ? [] : (types.get(name)?.fields ?? []));
  return { queryType, mutationType, types, queries: fields(queryType), mutations: fields(mutationType) };
}

function placeholder_value(arg: GraphqlArg): string {
  switch (arg.typeName) {
    case 'Int':
    case 'Float':
      return '0';
    case 'Boolean':
      return 'false';
    case 'ID':
    case 'String':
      return '""';
    default:
      return arg.type.endsWith('!') ? '""' : 'null';
  }
}

function selection(schema: GraphqlSchema, typeName: string): string[] {
  const type = schema.types.get(typeName);
  if (type === undefined || type.fields.length === 0) return [];
  const leaves = type.fields.filter((f) => {
    const own = schema.types.get(f.typeName);
    return own === undefined || own.kind === 'SCALAR' || own.kind === 'ENUM';
  });
  return (leaves.length > 0 ? leaves : type.fields.slice(0, 3)).map((f) => f.name);
}

export function query_skeleton(schema: GraphqlSchema, field: GraphqlField, isMutation: boolean): string {
  const keyword = isMutation ? 'mutation' : 'query';
  const args = field.args.length === 0 ? '' : `(${field.args.map((a) => `${a.name}: ${placeholder_value(a)}`).join(', ')})`;
  const picked = selection(schema, field.typeName);
  const block = picked.length === 0 ? '' : ` {\n${picked.map((n) => `    ${n}`).join('\n')}\n  }`;
  return `${keyword} {\n  ${field.name}${args}${block}\n}`;
}

/** The one `vaviz_send` of an introspection: the editor's URL and headers, no scripts, nothing streamed. */
export function introspection_spec(s: EditorState, ctx: SendContext): { [key: string]: Json } {
  const { plain, secret } = split_secret_vars(ctx.envVars);
  const r = send_resolver(plain, secret);
  const url = request_url(s.url, s.params, r);
  const headers: Pair[] = s.headers.filter(([n]) => n.trim() !== '').map(([n, v]) => [r(n), r(v)]);
  if (!has_header(headers, 'content-type')) headers.push(['Content-Type', 'application/json']);
  if (s.authKind === 'bearer' && s.bearer.trim() !== '' && !has_header(headers, 'authorization')) headers.push(['Authorization', `Bearer ${r(s.bearer)}`]);
  const settings = settings_in_force(s, ctx);
  const sent = spec_settings(settings);
  return {
    method: 'POST',
    url,
    headers,
    body: JSON.stringify({ query: INTROSPECTION_QUERY }),
    auth: own_auth_spec(s) as unknown as Json,
    secret_vars: used_secret_vars(secret, [url, ...headers.flat()]) as unknown as Json,
    timeout_ms: sent.timeout_ms,
    follow_redirects: sent.follow_redirects,
    max_redirects: sent.max_redirects,
    verify_tls: sent.verify_tls,
    timeout_inherited: timeout_inherited(settings),
    guard_private_hosts: ctx.guardPrivateHosts,
    cookie_jar: ctx.cookieJarId,
  };
}
