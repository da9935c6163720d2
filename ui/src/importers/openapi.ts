// OpenAPI 3 and Swagger 2 documents (JSON or YAML) in, OpenAPI 3.0.3 out.
// Imported requests address `{{baseUrl}}`; bodies and parameters get example
// values built from the schemas; authentication becomes placeholders.
import { parse as parse_yaml } from 'yaml';
import { read_plain_yaml } from './yaml_fast';
import type { BasicAuth, Collection, Pair, SavedRequest } from '../workspace/document';
import { new_id } from '../workspace/ids';
import { walk_requests } from '../workspace/tree';
import { parse_form_body } from '../request/encoding';
import { parts_of } from '../request/editor_model';
import { is_object, list_of, own, text_of, type ImportResult } from './request_shape';

export const NOT_OPENAPI = 'Not an OpenAPI or Swagger document';

type Obj = Record<string, unknown>;

export type Parsed = { ok: true; value: unknown } | { ok: false; error: string };

/**
 * The trimmed text as JSON, else as YAML (whose first error is the failure):
 * plain block YAML by the quick reader, anything else by the `yaml` package.
 */
export function parse_document(text: string): Parsed {
  const trimmed = text.trim();
  try {
    return { ok: true, value: JSON.parse(trimmed) };
  } catch {
    // Not JSON: YAML's turn.
  }
  const quick = read_plain_yaml(trimmed);
  if (quick !== undefined) return { ok: true, value: quick };
  try {
    return { ok: true, value: parse_yaml(trimmed) };
  } catch (e) {
    return { ok: false, error: (e as Error).message };
  }
}

export function is_openapi(v: unknown): v is Obj {
  return is_object(v) && (typeof own(v, 'openapi') === 'string' || typeof own(v, 'swagger') === 'string');
}

/** Follows "#/…" references step by step from the root (own members only); any other reference gives nothing. */
export function resolve_ref(doc: unknown, ref: string): unknown {
  if (!ref.startsWith('#/')) return undefined;
  let at: unknown = doc;
  for (const raw of ref.slice(2).split('/')) {
    let segment: string;
    try {
      segment = decodeURIComponent(raw.replace(/~1/g, '/').replace(/~0/g, '~'));
    } catch {
      return undefined;
    }
    if (Array.isArray(at)) at = /^\d+$/.test(segment) ? at[Number(segment)] : undefined;
    else if (is_object(at)) at = own(at, segment);
    else return undefined;
    if (at === undefined) return undefined;
  }
  return at;
}

/** A member that is a reference, followed; anything else as it stands. */
export function resolved(doc: unknown, v: unknown): unknown {
  if (is_object(v) && typeof v.$ref === 'string') return resolve_ref(doc, v.$ref);
  return v;
}

const present = (v: Obj, key: string) => own(v, key) !== undefined;

const COMBINERS = ['allOf', 'oneOf', 'anyOf'];

const non_empty_list = (v: unknown): unknown[] => (Array.isArray(v) && v.length > 0 ? v : []);

/** Schemas made by merging: an object example of theirs is completed from their properties. */
const merged_schemas = new WeakSet<Obj>();

function merge_examples(a: unknown, b: unknown): unknown {
  if (is_object(a) && is_object(b)) return { ...b, ...a };
  return a === undefined ? b : a;
}

/** Two schemas as one: properties merged name by name, `required` joined, any other key taken from the first that has it. */
function merge_two(doc: unknown, a: Obj, b: Obj, depth: number): Obj {
  const out: Obj = { ...b, ...a };
  for (const key of ['example', 'default']) {
    if (present(a, key) || present(b, key)) out[key] = merge_examples(own(a, key), own(b, key));
  }
  if (is_object(a.properties) && is_object(b.properties)) {
    const properties: Obj = { ...a.properties };
    for (const [name, schema] of Object.entries(b.properties)) {
      const first = own(a.properties, name);
      properties[name] = first === undefined ? schema : (merged_schema(doc, { allOf: [first, schema] }, depth + 1) ?? first);
    }
    out.properties = properties;
  }
  const required = [...list_of(a.required), ...list_of(b.required)];
  if (required.length > 0) out.required = [...new Set(required)];
  return out;
}

/**
 * The schema with its combiners merged in: every member of `allOf` and the first
 * of `oneOf` and of `anyOf`, each with its references followed and its own
 * combiners merged first; the schema's own keys (its properties beside a
 * `oneOf`, say) stay. Null past the depth limit or for what is not a schema.
 */
export function merged_schema(doc: unknown, schema: unknown, depth = 0): Obj | null {
  if (!is_object(schema) || depth > 5) return null;
  if (typeof schema.$ref === 'string') return merged_schema(doc, resolve_ref(doc, schema.$ref), depth + 1);
  if (!COMBINERS.some((key) => non_empty_list(schema[key]).length > 0)) return schema;
  let out: Obj = Object.fromEntries(Object.entries(schema).filter(([key]) => !COMBINERS.includes(key)));
  const members = [...non_empty_list(schema.allOf), ...non_empty_list(schema.oneOf).slice(0, 1), ...non_empty_list(schema.anyOf).slice(0, 1)];
  for (const member of members) {
    const flat = merged_schema(doc, member, depth + 1);
    if (flat !== null) out = merge_two(doc, out, flat, depth);
  }
  merged_schemas.add(out);
  return out;
}

export function example_for_schema(doc: unknown, schema: unknown, depth = 0): unknown {
  if (!is_object(schema) || depth > 5) return null;
  if (typeof schema.$ref === 'string') return example_for_schema(doc, resolve_ref(doc, schema.$ref), depth + 1);
  const given = ['example', 'default'].find((key) => present(schema, key));
  if (given !== undefined) {
    const value = schema[given];
    if (!merged_schemas.has(schema) || !is_object(value) || !is_object(schema.properties)) return value;
    return { ...(example_by_type(doc, schema, depth) as Obj), ...value };
  }
  if (Array.isArray(schema.enum) && schema.enum.length > 0) return schema.enum[0];
  if (COMBINERS.some((key) => non_empty_list(schema[key]).length > 0)) return example_for_schema(doc, merged_schema(doc, schema, depth), depth + 1);
  return example_by_type(doc, schema, depth);
}

/**
 * A schema's type: its `type` text, or the first type of a list that is not
 * "null" (a list of only "null" is "null"); undefined when it names none.
 */
export function schema_type(schema: Obj): string | undefined {
  const type = own(schema, 'type');
  if (typeof type === 'string') return type;
  if (!Array.isArray(type)) return undefined;
  const named = type.filter((t): t is string => typeof t === 'string');
  return named.find((t) => t !== 'null') ?? named[0];
}

function example_by_type(doc: unknown, schema: Obj, depth: number): unknown {
  const type = schema_type(schema);
  if (type === 'object' || type === undefined) {
    if (!is_object(schema.properties)) return type === 'object' ? {} : null;
    return Object.fromEntries(Object.entries(schema.properties).map(([k, p]) => [k, example_for_schema(doc, p, depth + 1)]));
  }
  switch (type) {
    case 'array': {
      const item = example_for_schema(doc, schema.items, depth + 1);
      return item === null ? [] : [item];
    }
    case 'integer':
    case 'number':
      return 0;
    case 'boolean':
      return false;
    case 'string':
      if (schema.format === 'date-time') return '1970-01-01T00:00:00Z';
      if (schema.format === 'uuid') return '00000000-0000-0000-0000-000000000000';
      return '';
    default:
      return null;
  }
}

const one_trailing_slash_off = (url: string) => (url.endsWith('/') ? url.slice(0, -1) : url);

/** The address of the first server of a `servers` list, its variables filled; null without one. */
function first_server_url(servers: unknown): string | null {
  const server = list_of(servers)[0];
  if (!is_object(server) || typeof server.url !== 'string') return null;
  const variables = is_object(server.variables) ? server.variables : {};
  const url = server.url.replace(/\{([^{}]+)\}/g, (_, name: string) => {
    const variable = own(variables, name);
    return is_object(variable) && present(variable, 'default') ? text_of(variable.default) : `{{${name}}}`;
  });
  return one_trailing_slash_off(url);
}

export function server_base(doc: Obj): string | null {
  const server = first_server_url(own(doc, 'servers'));
  if (server !== null) return server;
  if (typeof doc.host === 'string') {
    const scheme = list_of(doc.schemes)[0];
    const base_path = typeof doc.basePath === 'string' ? doc.basePath : '';
    return one_trailing_slash_off(`${typeof scheme === 'string' ? scheme : 'https'}://${doc.host}${base_path}`);
  }
  // A base path without a host is relative to wherever the document is served, as a relative server URL is.
  if (typeof doc.basePath === 'string' && one_trailing_slash_off(doc.basePath) !== '') return one_trailing_slash_off(doc.basePath);
  return null;
}

export function parameter_example(parameter: Obj): string {
  const schema = is_object(parameter.schema) ? parameter.schema : {};
  const candidates: [Obj, string][] = [
    [parameter, 'example'],
    [schema, 'example'],
    [schema, 'default'],
    [parameter, 'default'],
  ];
  const found = candidates.find(([o, k]) => present(o, k));
  if (found === undefined) return '';
  const value = found[0][found[1]];
  return value === null || typeof value === 'object' ? '' : String(value);
}

export interface SecurityAuth {
  bearer: string | null;
  basic_auth: BasicAuth | null;
  header?: Pair;
  param?: Pair;
}

export function security_auth(doc: Obj, requirements: unknown): SecurityAuth {
  const none: SecurityAuth = { bearer: null, basic_auth: null };
  const first = list_of(requirements)[0];
  if (!is_object(first)) return none;
  const name = Object.keys(first)[0];
  if (name === undefined) return none;
  const components = is_object(doc.components) ? doc.components : {};
  const schemes = is_object(components.securitySchemes) ? components.securitySchemes : is_object(doc.securityDefinitions) ? doc.securityDefinitions : {};
  const scheme = resolved(doc, own(schemes, name));
  if (!is_object(scheme)) return none;
  const type = text_of(scheme.type).toLowerCase();
  const http_scheme = text_of(scheme.scheme).toLowerCase();
  if (type === 'http' && http_scheme === 'bearer') return { ...none, bearer: '{{bearerToken}}' };
  if ((type === 'http' && http_scheme === 'basic') || type === 'basic') return { ...none, basic_auth: { username: '{{username}}', password: '{{password}}' } };
  if (type === 'oauth2') return { ...none, bearer: '{{accessToken}}' };
  if (type === 'apikey') {
    if (scheme.in === 'query') return { ...none, param: [text_of(scheme.name), '{{apiKey}}'] };
    return { ...none, header: [typeof scheme.name === 'string' && scheme.name !== '' ? scheme.name : 'X-API-Key', '{{apiKey}}'] };
  }
  return none;
}

const METHODS = ['get', 'put', 'post', 'delete', 'patch', 'options', 'head'];

/**
 * An operation's parameters: the path item's that the operation does not
 * declare again (the same name in the same place), then the operation's own,
 * each resolved.
 */
export function parameters_of(doc: unknown, item: Obj, operation: Obj): Obj[] {
  const resolved_list = (list: unknown) => list_of(list).map((p) => resolved(doc, p)).filter(is_object);
  const key = (p: Obj) => parameter_key({ name: text_of(p.name), in: text_of(p.in) });
  const own_parameters = resolved_list(operation.parameters);
  const declared = new Set(own_parameters.map(key));
  return [...resolved_list(item.parameters).filter((p) => !declared.has(key(p))), ...own_parameters];
}

/** Media types whose bodies are bytes, not text an example can stand for. */
const BINARY_MEDIA = /^(application\/(octet-stream|x-tar|zip|gzip|x-gzip|x-bzip2|x-7z-compressed|pdf|wasm)|image\/|audio\/|video\/|font\/)/i;

const is_binary_schema = (doc: Obj, schema: unknown): boolean => {
  const flat = merged_schema(doc, schema);
  return flat !== null && schema_type(flat) === 'string' && flat.format === 'binary';
};

/** What an operation's body is: an example to send as JSON, or a binary body of a media type that the user supplies. */
type BodyShape = { example: unknown } | { binary: string };

function body_shape(doc: Obj, operation: Obj, parameters: Obj[]): BodyShape {
  const request_body = resolved(doc, own(operation, 'requestBody'));
  if (is_object(request_body)) {
    const content = is_object(request_body.content) ? request_body.content : {};
    const json = own(content, 'application/json');
    if (is_object(json)) return { example: present(json, 'example') ? json.example : example_for_schema(doc, json.schema) };
    const binary = Object.entries(content).find(([type, media]) => BINARY_MEDIA.test(type) || (is_object(media) && is_binary_schema(doc, media.schema)));
    return binary === undefined ? { example: null } : { binary: binary[0] };
  }
  const body_parameter = parameters.find((p) => p.in === 'body');
  if (body_parameter === undefined) return { example: null };
  const consumes = list_of(present(operation, 'consumes') ? operation.consumes : doc.consumes).filter((t): t is string => typeof t === 'string');
  const takes_json = consumes.length === 0 || consumes.some((t) => /json/i.test(t));
  const binary_type = consumes.find((t) => BINARY_MEDIA.test(t));
  if (is_binary_schema(doc, body_parameter.schema) || (!takes_json && binary_type !== undefined)) return { binary: binary_type ?? consumes[0] ?? 'application/octet-stream' };
  return { example: example_for_schema(doc, body_parameter.schema) };
}

/** The nearest `servers` of an operation or its path item, when they name one; the document's own is `{{baseUrl}}`. */
function nearer_server(item: Obj, operation: Obj): string | null {
  return first_server_url(own(operation, 'servers')) ?? first_server_url(own(item, 'servers'));
}

function operation_request(doc: Obj, path: string, method: string, item: Obj, operation: Obj): SavedRequest {
  const parameters = parameters_of(doc, item, operation);
  const pairs_in = (place: string): Pair[] => parameters.filter((p) => p.in === place).map((p) => [text_of(p.name), parameter_example(p)]);
  const params = pairs_in('query');
  const headers = pairs_in('header');
  const shape = body_shape(doc, operation, parameters);
  const example = 'example' in shape ? shape.example : null;
  const has_body = example !== null && example !== undefined;
  const media = 'binary' in shape ? shape.binary : has_body ? 'application/json' : null;
  if (media !== null && !headers.some(([name]) => name.toLowerCase() === 'content-type')) headers.push(['Content-Type', media]);
  const auth = security_auth(doc, present(operation, 'security') ? operation.security : doc.security);
  if (auth.header) headers.push(auth.header);
  if (auth.param) params.push(auth.param);
  return {
    id: new_id(),
    name: typeof operation.operationId === 'string' && operation.operationId !== '' ? operation.operationId : `${method.toUpperCase()} ${path}`,
    method: method.toUpperCase(),
    url: (nearer_server(item, operation) ?? '{{baseUrl}}') + path.replace(/\{([^{}]+)\}/g, '{{$1}}'),
    headers,
    params,
    body: has_body ? JSON.stringify(example, null, 2) : null,
    auth: null,
    bearer: auth.bearer,
    basic_auth: auth.basic_auth,
    captures: [],
  };
}

export type OpenApiImport = { ok: true; value: ImportResult } | { ok: false; error: string };

/** A parsed OpenAPI or Swagger document as one collection, with its server as `baseUrl`. */
export function import_openapi_document(doc: Obj): ImportResult {
  const requests: SavedRequest[] = [];
  const paths = is_object(doc.paths) ? doc.paths : {};
  for (const [path, raw_item] of Object.entries(paths)) {
    const item = resolved(doc, raw_item);
    if (!is_object(item)) continue;
    for (const method of METHODS) {
      const operation = own(item, method);
      if (is_object(operation)) requests.push(operation_request(doc, path, method, item, operation));
    }
  }
  const info = is_object(doc.info) ? doc.info : {};
  const name = typeof info.title === 'string' && info.title !== '' ? info.title : 'Imported API';
  const collection: Collection = { id: new_id(), name, requests, bearer: null, basic_auth: null };
  return { collections: [collection], requestCount: requests.length, secretsFound: [], baseUrl: server_base(doc) };
}

export function import_openapi(text: string): OpenApiImport {
  const parsed = parse_document(text);
  if (!parsed.ok) return parsed;
  if (!is_openapi(parsed.value)) return { ok: false, error: NOT_OPENAPI };
  return { ok: true, value: import_openapi_document(parsed.value) };
}

// ---- export ----

export interface OpenApiPath {
  /** The server part of the URL with its placeholders as `{name}`, or null when the URL is a bare path. */
  server: string | null;
  /** The server's variables, in order of appearance. */
  serverVars: string[];
  path: string;
  pathParams: string[];
}

const PLACEHOLDER = /\{\{\s*([A-Za-z0-9_.$-]+)\s*\}\}/g;

const names_in_braces = (text: string): string[] => [...new Set([...text.matchAll(/\{([^{}]+)\}/g)].map((m) => m[1]))];

/** A URL led by one placeholder alone, such as `{{baseUrl}}/users`: the environment holds its server. */
const PLACEHOLDER_LED = /^\{\{\s*([A-Za-z0-9_.$-]+)\s*\}\}(?=[/?#]|$)/;

/** The name of the placeholder that leads a URL alone (`baseUrl` of `{{baseUrl}}/users`), or null. */
const leading_placeholder = (url: string): string | null => PLACEHOLDER_LED.exec(url)?.[1] ?? null;

/**
 * A request URL split into its server and an OpenAPI path, which always starts
 * with "/": a scheme and host, or else whatever stands before the first "/" of a
 * URL that does not start with one, is the server; the rest up to the query is
 * the path, its `{{name}}`s and `:name`s as `{name}`. A URL led by a placeholder
 * alone (`{{baseUrl}}`) has no server: writing it as one would give the server a
 * variable whose default is empty, and an import of the document an empty address.
 */
export function openapi_path(url: string): OpenApiPath {
  const m = /^([A-Za-z][A-Za-z0-9+.-]*:\/\/[^/?#]*|[^/?#][^/?#]*)?([^?#]*)/.exec(url)!;
  const host = PLACEHOLDER_LED.test(url) ? undefined : m[1];
  const server = host === undefined ? null : host.replace(PLACEHOLDER, '{$1}');
  let path = m[2] === '' ? '/' : m[2];
  if (!path.startsWith('/')) path = '/' + path;
  path = path.replace(PLACEHOLDER, '{$1}').replace(/:([A-Za-z_][A-Za-z0-9_]*)/g, '{$1}');
  return { server, serverVars: server === null ? [] : names_in_braces(server), path, pathParams: names_in_braces(path) };
}

const string_parameter = (name: string, place: string, required: boolean) => ({ name, in: place, required, schema: { type: 'string' } });

/** A parameter's identity: its place and name (a header's name in any case). */
const parameter_key = (p: { name: string; in: string }) => `${p.in}:${p.in === 'header' ? p.name.toLowerCase() : p.name}`;

function unique_parameters<T extends { name: string; in: string }>(list: T[]): T[] {
  const seen = new Set<string>();
  return list.filter((p) => !seen.has(parameter_key(p)) && seen.add(parameter_key(p)) !== undefined);
}

/** A request body as the export declares it: its media type and what stands under it (a schema, an example). */
interface BodyContent {
  media: string;
  schema?: Obj;
  example: unknown;
}

const FORM_MEDIA = 'application/x-www-form-urlencoded';
const MULTIPART_MEDIA = 'multipart/form-data';

/** Fields by name, in order of appearance, each with its values (a name given twice is a list). */
function fields_by_name<T>(fields: [string, T][]): Map<string, T[]> {
  const out = new Map<string, T[]>();
  for (const [name, value] of fields) out.set(name, [...(out.get(name) ?? []), value]);
  return out;
}

/** The object schema of a form's fields: a text field, a file part as binary, a repeated name as a list of them. */
function fields_schema(fields: Map<string, { binary: boolean }[]>): Obj {
  const properties: Obj = {};
  for (const [name, values] of fields) {
    const one: Obj = values.some((v) => v.binary) ? { type: 'string', format: 'binary' } : { type: 'string' };
    properties[name] = values.length > 1 ? { type: 'array', items: one } : one;
  }
  return { type: 'object', properties };
}

/** The example of a form's text fields: each value, a repeated name's values as a list; file parts have none. */
function fields_example(fields: Map<string, { text: string | null }[]>): Obj {
  const example: Obj = {};
  for (const [name, values] of fields) {
    const texts = values.flatMap((v) => (v.text === null ? [] : [v.text]));
    if (texts.length > 0) example[name] = values.length > 1 ? texts : texts[0];
  }
  return example;
}

function form_content(media: string, fields: [string, { text: string | null; binary: boolean }][]): BodyContent | null {
  const named = fields.filter(([name]) => name.trim() !== '');
  if (named.length === 0) return null;
  const by_name = fields_by_name(named);
  return { media, schema: fields_schema(by_name), example: fields_example(by_name) };
}

/**
 * What a request sends as its body: multipart parts and form fields under their
 * own media types with a schema of their fields, any other body as JSON (its
 * text when it does not parse); none for GET.
 */
function body_content(req: SavedRequest): BodyContent | null {
  if (req.method === 'GET') return null;
  if (req.body_type === 'multipart') {
    return form_content(MULTIPART_MEDIA, parts_of(req.parts).map((p) => [p.name, { text: p.kind === 'file' ? null : (p.value ?? ''), binary: p.kind === 'file' }]));
  }
  if (typeof req.body !== 'string' || req.body === '') return null;
  if (req.body_type === 'form') return form_content(FORM_MEDIA, parse_form_body(req.body).map(([name, value]) => [name, { text: value, binary: false }]));
  try {
    return { media: 'application/json', example: JSON.parse(req.body) };
  } catch {
    return { media: 'application/json', example: req.body };
  }
}

/** Two field schemas as one: the fields of both, the first's where both have one. */
function merge_field_schemas(a: Obj | undefined, b: Obj | undefined): Obj | undefined {
  if (a === undefined || b === undefined) return a ?? b;
  const first = a.properties as Obj;
  const more = Object.entries(b.properties as Obj).filter(([name]) => own(first, name) === undefined);
  return { type: 'object', properties: { ...first, ...Object.fromEntries(more) } };
}

/**
 * The `requestBody` of the named bodies of one operation, one entry per media
 * type: one body as its example, several as named examples.
 */
function request_body(bodies: { name: string; content: BodyContent }[]): Obj | undefined {
  if (bodies.length === 0) return undefined;
  const content: Obj = {};
  for (const media of [...new Set(bodies.map((b) => b.content.media))]) {
    const these = bodies.filter((b) => b.content.media === media);
    const schema = these.map((b) => b.content.schema).reduce(merge_field_schemas);
    const entry: Obj = schema === undefined ? {} : { schema };
    if (these.length === 1) {
      entry.example = these[0].content.example;
    } else {
      const examples: Obj = {};
      for (const { name, content: body } of these) {
        let key = name.trim() === '' ? 'request' : name;
        for (let n = 2; own(examples, key) !== undefined; n++) key = `${name} (${n})`;
        examples[key] = { summary: name, value: body.example };
      }
      entry.examples = examples;
    }
    content[media] = entry;
  }
  return { content };
}

const named_bodies = (requests: SavedRequest[]) =>
  requests.flatMap((req) => {
    const content = body_content(req);
    return content === null ? [] : [{ name: req.name, content }];
  });

/** The names of the query written into a URL itself, read as a form reads them. */
function url_query_names(url: string): string[] {
  const query = url.split('#')[0].split('?').slice(1).join('?');
  return parse_form_body(query).map(([name]) => name.replace(PLACEHOLDER, '{$1}'));
}

export function openapi_operation(req: SavedRequest, pathParams: string[]): Obj {
  const query_names = [...url_query_names(req.url), ...req.params.map(([name]) => name)];
  const parameters = unique_parameters([
    ...pathParams.map((name) => string_parameter(name, 'path', true)),
    ...query_names.filter((name) => name.trim() !== '').map((name) => string_parameter(name, 'query', false)),
    ...req.headers
      .filter(([name]) => name.trim() !== '' && name.toLowerCase() !== 'content-type')
      .map(([name]) => string_parameter(name, 'header', false)),
  ]);
  const operation: Obj = { summary: req.name, responses: { '200': { description: 'OK' } } };
  if (parameters.length > 0) operation.parameters = parameters;
  const body = request_body(named_bodies([req]));
  if (body !== undefined) operation.requestBody = body;
  return operation;
}

/**
 * The requests that share one path and method, and the servers they are sent
 * to: a server, `{{name}}` for a URL led by that placeholder alone, or null for
 * a bare path.
 */
interface OperationGroup {
  requests: SavedRequest[];
  pathParams: string[];
  servers: (string | null)[];
}

/**
 * One operation for every request of a group: the first request's, with the
 * parameters of all of them; more than one body of a media type becomes named examples, and the
 * description names the requests merged into it.
 */
function group_operation(group: OperationGroup): Obj {
  const [first, ...others] = group.requests;
  const operation = openapi_operation(first, group.pathParams);
  if (others.length === 0) return operation;
  const all = group.requests.map((req) => openapi_operation(req, group.pathParams));
  const parameters = unique_parameters(all.flatMap((op) => (op.parameters as { name: string; in: string }[] | undefined) ?? []));
  const merged: Obj = {
    summary: first.name,
    description: ['Requests merged here:', ...group.requests.map((req) => `- ${req.name}`)].join('\n'),
    responses: operation.responses,
  };
  if (parameters.length > 0) merged.parameters = parameters;
  const body = request_body(named_bodies(group.requests));
  if (body !== undefined) merged.requestBody = body;
  return merged;
}

const OPENAPI_METHODS = new Set(['get', 'put', 'post', 'delete', 'options', 'head', 'patch', 'trace']);

/** The key of a method in a path item: the method in lower case ("get" when missing); one OpenAPI has no name for as an extension. */
function operation_key(method: string | undefined): string {
  const lower = typeof method === 'string' && method !== '' ? method.toLowerCase() : 'get';
  return OPENAPI_METHODS.has(lower) ? lower : `x-method-${lower}`;
}

const server_entry = (url: string): Obj => {
  const names = names_in_braces(url);
  if (names.length === 0) return { url };
  return { url, variables: Object.fromEntries(names.map((name) => [name, { default: '' }])) };
};

/**
 * An operation's own server: a bare path goes to the root; a URL led by a
 * placeholder alone to a server of that one variable whose default is the
 * placeholder itself, so that an import gives the URL back whole.
 */
function operation_server(lead: string | null): Obj {
  const name = lead === null ? null : leading_placeholder(lead);
  if (name === null) return { url: lead ?? '/' };
  return { url: `{${name}}`, variables: { [name]: { default: `{{${name}}}` } } };
}

export function export_openapi(collection: Collection): Obj {
  const servers: string[] = [];
  const paths = new Map<string, Map<string, OperationGroup>>();
  for (const { req } of walk_requests(collection)) {
    const { server, path, pathParams } = openapi_path(req.url);
    if (server !== null && !servers.includes(server)) servers.push(server);
    const method = operation_key(req.method);
    if (!paths.has(path)) paths.set(path, new Map());
    const ops = paths.get(path)!;
    const group = ops.get(method) ?? { requests: [], pathParams, servers: [] };
    group.requests.push(req);
    const name = server === null ? leading_placeholder(req.url) : null;
    const lead = server ?? (name === null ? null : `{{${name}}}`);
    if (!group.servers.includes(lead)) group.servers.push(lead);
    ops.set(method, group);
  }
  const info: Obj = { title: collection.name, version: '1.0.0' };
  if (typeof collection.docs === 'string' && collection.docs !== '') info.description = collection.docs;
  /** An operation sent elsewhere than to the first server names its own servers. */
  const operation_of = (group: OperationGroup): Obj => {
    const operation = group_operation(group);
    if (servers.length === 0 || (group.servers.length === 1 && group.servers[0] === servers[0])) return operation;
    return { ...operation, servers: group.servers.map((s) => (s === null || s.startsWith('{{') ? operation_server(s) : server_entry(s))) };
  };
  return {
    openapi: '3.0.3',
    info,
    servers: servers.map(server_entry),
    paths: Object.fromEntries([...paths].map(([path, ops]) => [path, Object.fromEntries([...ops].map(([method, group]) => [method, operation_of(group)]))])),
  };
}
