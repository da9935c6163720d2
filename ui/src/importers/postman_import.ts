// Postman collections (format version 2.0 and 2.1) and environments.
// Literal credentials in a collection are left out and reported; an
// environment is taken with its values.
import type { Json } from '../bridge';
import { captures_from_postman } from '../request/captures';
import { encode_component, encode_query_component } from '../request/encoding';
import type { BasicAuth, Collection, Environment, Folder, Pair, SavedRequest } from '../workspace/document';
import { new_id } from '../workspace/ids';
import { has_placeholder, is_object, list_of, one_collection, own, parses_as_json, text_of, without_url_password, type ImportResult } from './request_shape';
import { is_secret_header_name as is_secret_header, is_secret_variable_name } from '../request/secret_headers';

export const NOT_POSTMAN_COLLECTION = 'Not a Postman collection (missing item[]).';
export const NOT_POSTMAN_ENVIRONMENT = 'Not a Postman environment (missing values[]).';
export const POSTMAN_V1 =
  'This is a Postman collection in the old format version 1, which cannot be imported. In Postman, import it and export it again as "Collection v2.1", then import that file.';

/** Postman's format version 1: a top-level `requests` list beside an `order` list. */
export function is_postman_v1(v: unknown): boolean {
  return is_object(v) && Array.isArray(v.requests) && Array.isArray(v.order) && !Array.isArray(v.item);
}

type Obj = Record<string, unknown>;

class ImportFailure extends Error {}

export type Imported<T> = { ok: true; value: T } | { ok: false; error: string };

function parsed_json(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch (e) {
    throw new ImportFailure((e as Error).message);
  }
}

function parsed_object(text: string, shape_error: string, list_key: string): Obj {
  const value = parsed_json(text);
  if (!is_object(value) || !Array.isArray(own(value, list_key))) throw new ImportFailure(shape_error);
  return value;
}

function attempt<T>(work: () => T): Imported<T> {
  try {
    return { ok: true, value: work() };
  } catch (e) {
    if (e instanceof ImportFailure) return { ok: false, error: e.message };
    throw e;
  }
}

const enabled = (entry: unknown): entry is Obj => is_object(entry) && entry.disabled !== true;

/** Entries that are not disabled and have a key, as [key, value]. */
function keyed_pairs(list: unknown): Pair[] {
  return list_of(list)
    .filter(enabled)
    .filter((e) => typeof e.key === 'string' && e.key !== '')
    .map((e) => [e.key as string, text_of(e.value)]);
}

/** A scheme's value: from a list of {key, value} pairs (2.1) or an object's property (2.0). */
function auth_value(auth: Obj, scheme: string, key: string): string {
  const entry = own(auth, scheme);
  if (Array.isArray(entry)) {
    const pair = entry.find((p) => is_object(p) && p.key === key);
    return is_object(pair) ? text_of(pair.value) : '';
  }
  return is_object(entry) ? text_of(own(entry, key)) : '';
}

/** The query of a URL object's entries that are not disabled and have a key, as Postman writes it (a key without a value has no "="). */
function query_text(query: unknown): string {
  return list_of(query)
    .filter(enabled)
    .filter((e) => typeof e.key === 'string' && e.key !== '')
    .map((e) => (e.value === null || e.value === undefined ? (e.key as string) : `${e.key as string}=${text_of(e.value)}`))
    .join('&');
}

/**
 * A URL as a text: a text unchanged, an object's `raw`, else built from its
 * parts as Postman builds it: protocol (default "https") "://", the user
 * information of `auth`, the host, ":" and the port, "/" and the path, "?" and
 * the query; a URL without a host is its path (and query) alone.
 */
export function postman_url(url: unknown): string {
  if (typeof url === 'string') return url;
  if (!is_object(url)) return '';
  if (typeof url.raw === 'string') return url.raw;
  const join = (v: unknown, sep: string) => (Array.isArray(v) ? v.map(text_of).join(sep) : text_of(v));
  const host = join(url.host, '.');
  const path = join(url.path, '/');
  const query = query_text(url.query);
  const tail = query === '' ? '' : `?${query}`;
  if (host === '') return path + tail;
  const auth = is_object(url.auth) ? url.auth : {};
  const user = text_of(auth.user);
  const password = text_of(auth.password);
  const userinfo = user === '' && password === '' ? '' : `${user}${password === '' ? '' : ':' + password}@`;
  const port = text_of(url.port);
  const protocol = typeof url.protocol === 'string' && url.protocol !== '' ? url.protocol.replace(/:(\/\/)?$/, '') : 'https';
  return `${protocol}://${userinfo}${host}${port === '' ? '' : ':' + port}/${path.replace(/^\//, '')}${tail}`;
}

/** The URL without a literal password in its user information; the one left out is reported. */
function without_literal_password(url: string, name: string, secrets: string[]): string {
  const kept = without_url_password(url);
  if (kept.password === '' || has_placeholder(kept.password)) return url;
  secrets.push(`${name}: password in the URL`);
  return kept.url;
}

interface Body {
  body: string | null;
  body_type: string;
  parts?: Obj[];
  header?: Pair;
}

/**
 * The Content-Type newman gives a raw body of these languages when the request
 * names none; json and text go out with the types of their body types.
 */
const RAW_LANGUAGE_TYPES: Record<string, string> = {
  javascript: 'application/javascript',
  html: 'text/html',
  xml: 'application/xml',
};

function raw_body(body: Obj, headers: Pair[]): Body {
  const raw = typeof body.raw === 'string' ? body.raw : null;
  const options = is_object(body.options) && is_object(body.options.raw) ? body.options.raw : null;
  const language = options !== null && typeof options.language === 'string' ? options.language : null;
  if (language === null) return { body: raw, body_type: raw !== null && parses_as_json(raw) ? 'json' : 'text' };
  const type = Object.prototype.hasOwnProperty.call(RAW_LANGUAGE_TYPES, language) ? RAW_LANGUAGE_TYPES[language] : null;
  const header: Pair | undefined = type !== null && raw !== null && raw !== '' && !has_content_type(headers) ? ['Content-Type', type] : undefined;
  return { body: raw, body_type: language === 'json' ? 'json' : 'text', header };
}

const has_content_type = (headers: Pair[]) => headers.some(([name]) => name.toLowerCase() === 'content-type');

/** A GET goes without its form body (the editor and runs send none), so it gets no form Content-Type either. */
function urlencoded_body(body: Obj, headers: Pair[], method: string): Body {
  const text = list_of(body.urlencoded)
    .filter(enabled)
    .map((e) => `${encode_component(text_of(e.key))}=${encode_component(text_of(e.value))}`)
    .join('&');
  const typed = has_content_type(headers) || method.toUpperCase() === 'GET';
  return {
    body: text,
    body_type: 'form',
    header: text !== '' && !typed ? ['Content-Type', 'application/x-www-form-urlencoded'] : undefined,
  };
}

function graphql_body(body: Obj): Body {
  const gql = is_object(body.graphql) ? body.graphql : {};
  let variables: unknown = gql.variables;
  if (typeof variables === 'string') {
    try {
      variables = JSON.parse(variables);
    } catch {
      // The text itself stands.
    }
  } else if (variables === undefined || variables === null) {
    variables = {};
  }
  return { body: JSON.stringify({ query: text_of(gql.query), variables }), body_type: 'graphql' };
}

function formdata_body(body: Obj): Body {
  const parts = list_of(body.formdata)
    .filter(enabled)
    .filter((e) => text_of(e.key).trim() !== '')
    .map((e): Obj => {
      const content_type = typeof e.contentType === 'string' ? e.contentType : null;
      if (e.type === 'file') return { name: text_of(e.key), kind: 'file', file_path: null, content_type };
      return { name: text_of(e.key), kind: 'text', value: text_of(e.value), content_type };
    });
  return { body: null, body_type: 'multipart', parts };
}

function body_of(request: Obj, headers: Pair[], method: string): Body {
  const body = is_object(request.body) ? request.body : {};
  // A body switched off in Postman is not sent, nor is its Content-Type.
  if (body.disabled === true) return { body: null, body_type: 'none' };
  switch (body.mode) {
    case 'raw':
      return raw_body(body, headers);
    case 'urlencoded':
      return urlencoded_body(body, headers, method);
    case 'graphql':
      return graphql_body(body);
    case 'formdata':
      return formdata_body(body);
    default:
      return { body: null, body_type: 'none' };
  }
}

interface AuthFields {
  bearer: string | null;
  basic_auth: BasicAuth | null;
  header?: Pair;
}

function auth_of(request: Obj, name: string, secrets: string[]): AuthFields {
  const none: AuthFields = { bearer: null, basic_auth: null };
  const auth = is_object(request.auth) ? request.auth : null;
  if (auth === null) return none;
  switch (auth.type) {
    case 'basic': {
      const username = auth_value(auth, 'basic', 'username');
      const password = auth_value(auth, 'basic', 'password');
      if (password === '' || has_placeholder(password) || has_placeholder(username)) return { ...none, basic_auth: { username, password } };
      secrets.push(`${name}: basic auth with a literal password`);
      return none;
    }
    case 'bearer': {
      const token = auth_value(auth, 'bearer', 'token');
      if (has_placeholder(token)) return { ...none, bearer: token };
      if (token !== '') secrets.push(`${name}: bearer auth with a literal token`);
      return none;
    }
    case 'apikey': {
      const key = auth_value(auth, 'apikey', 'key') || 'X-Api-Key';
      const value = auth_value(auth, 'apikey', 'value');
      const place = auth_value(auth, 'apikey', 'in') || 'header';
      if (place === 'header' && has_placeholder(value)) return { ...none, header: [key, value] };
      if (value !== '') secrets.push(`${name}: apikey auth with a literal value`);
      return none;
    }
    default:
      return none;
  }
}

function headers_of(request: Obj, name: string, secrets: string[]): Pair[] {
  const headers: Pair[] = [];
  for (const entry of list_of(request.header).filter(enabled)) {
    const key = text_of(entry.key);
    const value = text_of(entry.value);
    if (is_secret_header(key) && value !== '' && !has_placeholder(value)) {
      secrets.push(`${name}: hardcoded "${key}" header`);
      continue;
    }
    headers.push([key, value]);
  }
  return headers;
}

function test_lines(item: Obj): string[] {
  const test = list_of(item.event).find((e) => is_object(e) && e.listen === 'test');
  if (!is_object(test) || !is_object(test.script)) return [];
  const exec = test.script.exec;
  if (typeof exec === 'string') return exec.split('\n');
  return list_of(exec).map(text_of);
}

/** A query key or value as it goes on the wire: what a URL cannot hold percent-encoded, escapes and placeholders kept. */
function as_sent(text: string): string {
  return text.replace(/\{\{[^}]*\}\}|%[0-9A-Fa-f]{2}|[^A-Za-z0-9\-._~!$'()*+,;=:@/?]/gu, (m) => (/^(?:\{\{|%[0-9A-Fa-f]{2}$)/.test(m) ? m : encode_component(m)));
}

/** The text with its escapes read, or nothing when they are not UTF-8. */
function decoded(text: string): string | null {
  try {
    return decodeURIComponent(text);
  } catch {
    return null;
  }
}

/**
 * A stored key or value that the editor's encoding sends exactly as Postman
 * sends it once it is decoded into a param: every escape reads as UTF-8 and
 * encoding the decoded text gives back what goes on the wire ("/", ":", "@"
 * and "?" stay as they are in both). A "+" (which would go out as "%2B"), an
 * escape of a character a query holds as it is ("%2F") and escapes written in
 * lower case do not fit.
 */
function fits_param(text: string): boolean {
  const plain = decoded(text);
  return plain !== null && encode_query_component(plain) === as_sent(text);
}

const has_value = (e: Obj) => e.value !== null && e.value !== undefined && typeof e.value !== 'object';

/**
 * Postman stores a query as the URL writes it. An entry that has a value and
 * fits a param becomes a param; one that params would change (a key without a
 * value, a "+", an escape that is not UTF-8) stays in the URL as Postman sends
 * it, and with it every entry before it, so the query goes out in its stored
 * order (the URL's query comes before the params).
 */
function query_of(base: string, query: unknown): { url: string; params: Pair[] } {
  const entries = list_of(query)
    .filter(enabled)
    .filter((e) => typeof e.key === 'string' && e.key !== '');
  const key = (e: Obj) => e.key as string;
  const fits = (e: Obj) => has_value(e) && fits_param(key(e)) && fits_param(text_of(e.value));
  let in_url = entries.length;
  while (in_url > 0 && fits(entries[in_url - 1])) in_url--;
  const params: Pair[] = entries.slice(in_url).map((e) => [decoded(key(e))!, decoded(text_of(e.value))!]);
  if (in_url === 0) return { url: base, params };
  const escape = (text: string, chars: RegExp) => as_sent(text).replace(chars, encodeURIComponent);
  const sent = entries.slice(0, in_url).map((e) => escape(key(e), /[=&#]/g) + (has_value(e) ? '=' + escape(text_of(e.value), /[&#]/g) : ''));
  return { url: `${base}?${sent.join('&')}`, params };
}

/** A URL variable's name: its `key`, or the `id` that older files write. */
const variable_name = (e: Obj): string | null => (typeof e.key === 'string' && e.key !== '' ? e.key : typeof e.id === 'string' && e.id !== '' ? e.id : null);

/**
 * The URL with its path variables filled in as Postman's runner fills them: a
 * path segment ":name" (the name ends at a ".", what follows stays) takes the
 * value of the URL's variable of that name (the last one of it) when that
 * value is a text that is not empty; otherwise the segment stays as written.
 * The query and fragment are left alone.
 */
function with_path_variables(url: string, variables: unknown): string {
  const values = new Map<string, unknown>();
  for (const entry of list_of(variables).filter(is_object)) {
    const name = variable_name(entry);
    if (name !== null) values.set(name, entry.value);
  }
  if (values.size === 0) return url;
  const end = url.search(/[?#]/);
  const path = end === -1 ? url : url.slice(0, end);
  const filled = path
    .split('/')
    .map((segment) => {
      if (!segment.startsWith(':')) return segment;
      const dot = segment.indexOf('.');
      const name = segment.slice(1, dot === -1 ? undefined : dot);
      const value = values.get(name);
      return typeof value === 'string' && value !== '' ? value + segment.slice(name.length + 1) : segment;
    })
    .join('/');
  return end === -1 ? filled : filled + url.slice(end);
}

function request_of(item: Obj, secrets: string[]): SavedRequest {
  const name = typeof item.name === 'string' && item.name !== '' ? item.name : 'request';
  const request: Obj = is_object(item.request) ? item.request : {};
  const method = typeof request.method === 'string' && request.method !== '' ? request.method : 'GET';
  const full_url = without_literal_password(postman_url(is_object(item.request) ? request.url : item.request), name, secrets);
  const url_object = is_object(request.url) ? request.url : {};
  const has_query = keyed_pairs(url_object.query).length > 0;
  const { url, params } = has_query
    ? query_of(with_path_variables(full_url.split('?')[0], url_object.variable), url_object.query)
    : { url: with_path_variables(full_url, url_object.variable), params: [] };
  const headers = headers_of(request, name, secrets);
  const body = body_of(request, headers, method);
  if (body.header) headers.push(body.header);
  const auth = auth_of(request, name, secrets);
  if (auth.header) headers.push(auth.header);
  const saved: SavedRequest = {
    id: new_id(),
    name: typeof item.name === 'string' && item.name !== '' ? item.name : full_url,
    method,
    url,
    headers,
    params,
    body: body.body,
    body_type: body.body_type,
    auth: null,
    bearer: auth.bearer,
    basic_auth: auth.basic_auth,
    captures: captures_from_postman(test_lines(item)) as unknown as Json[],
  };
  if (body.parts) saved.parts = body.parts;
  // A request with an auth of its own ("noauth", or one left out or made a header) inherits none.
  if (is_object(request.auth)) saved.inherit_auth = false;
  return saved;
}

interface Level {
  requests: SavedRequest[];
  folders: Folder[];
  count: number;
}

function level_of(items: unknown, secrets: string[]): Level {
  const level: Level = { requests: [], folders: [], count: 0 };
  for (const item of list_of(items)) {
    if (!is_object(item)) continue;
    if (Array.isArray(item.item)) {
      const inner = level_of(item.item, secrets);
      level.folders.push(folder_of(item, inner, secrets));
      level.count += inner.count;
    } else if (own(item, 'request') !== undefined) {
      level.requests.push(request_of(item, secrets));
      level.count += 1;
    }
  }
  return level;
}

function folder_of(item: Obj, inner: Level, secrets: string[]): Folder {
  const auth = is_object(item.auth) ? item.auth : null;
  const token = auth !== null && auth.type === 'bearer' ? auth_value(auth, 'bearer', 'token') : '';
  return {
    id: new_id(),
    name: typeof item.name === 'string' && item.name !== '' ? item.name : 'Folder',
    requests: inner.requests,
    folders: inner.folders,
    bearer: has_placeholder(token) ? token : null,
    variables: keyed_variable_pairs(item.variable, typeof item.name === 'string' && item.name !== '' ? item.name : 'Folder', secrets),
  };
}

/**
 * Variable entries that have a key (whether or not disabled), as [key, value];
 * one whose name says it holds a credential and whose value is literal (not
 * empty, no placeholder) is left out and reported.
 */
function keyed_variable_pairs(list: unknown, scope: string, secrets: string[]): Pair[] {
  const pairs: Pair[] = [];
  for (const e of list_of(list).filter(is_object)) {
    if (typeof e.key !== 'string' || e.key === '') continue;
    const value = text_of(e.value);
    if (is_secret_variable_name(e.key) && value !== '' && !has_placeholder(value)) {
      secrets.push(`${scope}: variable "${e.key}" with a literal value`);
      continue;
    }
    pairs.push([e.key, value]);
  }
  return pairs;
}

export function import_postman_collection(text: string): Imported<ImportResult> {
  return attempt(() => {
    if (is_postman_v1(parsed_json(text))) throw new ImportFailure(POSTMAN_V1);
    const doc = parsed_object(text, NOT_POSTMAN_COLLECTION, 'item');
    const secrets: string[] = [];
    const level = level_of(doc.item, secrets);
    const info = is_object(doc.info) ? doc.info : {};
    const name = typeof info.name === 'string' && info.name !== '' ? info.name : 'Imported';
    // The collection's own auth is read as a request's is: placeholders kept, literal secrets left out and reported.
    const auth = auth_of(doc, 'collection', secrets);
    const collection: Collection = { id: new_id(), name, requests: level.requests, folders: level.folders };
    if (auth.bearer !== null) collection.bearer = auth.bearer;
    if (auth.basic_auth !== null) collection.basic_auth = auth.basic_auth;
    const variables = keyed_variable_pairs(doc.variable, 'collection', secrets);
    if (variables.length > 0) collection.variables = variables;
    return one_collection(collection, level.count, secrets);
  });
}

export function import_postman_environment(text: string): Imported<Environment> {
  return attempt(() => {
    const doc = parsed_object(text, NOT_POSTMAN_ENVIRONMENT, 'values');
    const vars: Pair[] = [];
    const meta: Record<string, { secret: true }> = {};
    for (const entry of list_of(doc.values)) {
      if (!is_object(entry) || typeof entry.key !== 'string' || entry.key === '') continue;
      if (entry.type === 'secret') meta[entry.key] = { secret: true };
      if (entry.enabled !== false) vars.push([entry.key, text_of(entry.value)]);
    }
    const env: Environment = { id: new_id(), name: typeof doc.name === 'string' && doc.name !== '' ? doc.name : 'Imported env', vars };
    if (Object.keys(meta).length > 0) env.meta = meta;
    return env;
  });
}
