// The mock server's routes: from a collection's saved examples, or from the
// operations of an OpenAPI or Swagger description.
import type { MockRoute } from '../bridge';
import { is_object, own_member, pretty_json, value_text, type JsonValue } from '../request/json_values';
import type { Collection } from '../workspace/document';
import { walk_requests } from '../workspace/tree';
import { NOT_OPENAPI, example_for_schema as example_of, is_openapi, parameters_of, parse_document, resolved } from '../importers/openapi';
import { plural } from './formats';

/** An example for a schema, as the JSON value it is. */
const example_for_schema = (doc: unknown, schema: unknown): JsonValue => example_of(doc, schema) as JsonValue;

/** Routes made from a description, with what the dialog says about them. */
export interface SpecRoutes {
  routes: MockRoute[];
  /** "GET /pets/{petId} -> /pets/1" for each operation whose path template was filled in. */
  templated: string[];
  /** Operations without a usable JSON response. */
  skipped: number;
  title: string | null;
}

/** The path a request's URL asks for: no scheme or host, no query; placeholders stay as written. */
export function example_path(url: string): string {
  const rest = url.replace(/^[A-Za-z]+:\/\//, '');
  const slash = rest.indexOf('/');
  const path = slash < 0 ? '/' : rest.slice(slash).split('?')[0];
  return path === '' ? '/' : path;
}

const is_pair = (p: unknown): p is [string, string] => Array.isArray(p) && p.length === 2 && typeof p[0] === 'string' && typeof p[1] === 'string';

/** A stored status the server can take, else 200. */
function route_status(value: unknown): number {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0 && value <= 65535 ? value : 200;
}

function route_body(value: unknown): string {
  if (value === undefined || value === null) return '';
  return typeof value === 'string' ? value : JSON.stringify(value);
}

/** One route per request with a saved example, from its first example, in tree order. */
export function routes_from_examples(collection: Collection): MockRoute[] {
  return walk_requests(collection).flatMap(({ req }) => {
    const example = req.examples?.[0];
    if (example === undefined) return [];
    const headers = own_member(example, 'headers');
    return [
      {
        method: (req.method || 'GET').toUpperCase(),
        path: example_path(req.url),
        status: route_status(own_member(example, 'status')),
        headers: Array.isArray(headers) ? headers.filter(is_pair) : [],
        body: route_body(own_member(example, 'body')),
      },
    ];
  });
}

const METHODS = ['get', 'put', 'post', 'delete', 'patch', 'options', 'head'];

/** The response served: the lowest 2xx, else `default` as 200, else the lowest three-digit code. */
function chosen_response(responses: unknown): { status: number; response: unknown } | null {
  if (!is_object(responses)) return null;
  const codes = Object.keys(responses)
    .filter((k) => /^[0-9]{3}$/.test(k))
    .map(Number)
    .sort((a, b) => a - b);
  const success = codes.find((c) => c >= 200 && c <= 299);
  if (success !== undefined) return { status: success, response: responses[String(success)] };
  if (own_member(responses, 'default') !== undefined) return { status: 200, response: responses.default };
  return codes.length > 0 ? { status: codes[0], response: responses[String(codes[0])] } : null;
}

const names_json = (name: string) => name.toLowerCase().includes('json');

/** The response's JSON example, or nothing when it declares none to build one from. */
function response_example(doc: unknown, response: unknown): { value: JsonValue } | null {
  if (!is_object(response) || own_member(response, '$ref') !== undefined) return null;
  const content = own_member(response, 'content');
  const media_name = is_object(content) ? Object.keys(content).find(names_json) : undefined;
  if (is_object(content) && media_name !== undefined) {
    const media = content[media_name];
    const example = own_member(media, 'example');
    if (example !== undefined) return { value: example };
    const examples = own_member(media, 'examples');
    const first = is_object(examples) ? examples[Object.keys(examples)[0]] : undefined;
    const value = own_member(first, 'value');
    if (value !== undefined) return { value };
    const schema = own_member(media, 'schema');
    return schema === undefined ? null : { value: example_for_schema(doc, schema) };
  }
  const examples = own_member(response, 'examples');
  const key = is_object(examples) ? Object.keys(examples).find(names_json) : undefined;
  if (is_object(examples) && key !== undefined) return { value: examples[key] };
  const schema = own_member(response, 'schema');
  return schema === undefined ? null : { value: example_for_schema(doc, schema) };
}

const is_composite = (v: unknown) => typeof v === 'object' && v !== null;

/** The text a path parameter is pinned to: its declared example or default, a built example, or "1". */
function parameter_value(doc: unknown, parameter: unknown): string {
  const schema = own_member(parameter, 'schema');
  const declared = [own_member(parameter, 'example'), own_member(schema, 'example'), own_member(schema, 'default'), own_member(parameter, 'default')].find(
    (v) => v !== undefined,
  );
  if (declared !== undefined && declared !== null && !is_composite(declared)) return value_text(declared);
  const built = example_for_schema(doc, schema);
  if (!is_composite(built) && value_text(built) !== '') return value_text(built);
  return '1';
}

function fill_template(doc: unknown, path: string, parameters: Record<string, unknown>[]): string {
  const in_path = parameters.filter((p) => own_member(p, 'in') === 'path');
  return path.replace(/\{([^{}]*)\}/g, (_whole, name: string) => {
    const parameter = in_path.find((p) => own_member(p, 'name') === name);
    return parameter === undefined ? parameter_value(doc, {}) : parameter_value(doc, parameter);
  });
}


/** Routes from a description's text; throws the parser's error or NOT_OPENAPI. */
export function routes_from_spec(text: string): SpecRoutes {
  const parsed = parse_document(text);
  if (!parsed.ok) throw new Error(parsed.error);
  const doc = parsed.value;
  if (!is_openapi(doc)) throw new Error(NOT_OPENAPI);
  const out: SpecRoutes = { routes: [], templated: [], skipped: 0, title: null };
  const title = own_member(own_member(doc, 'info'), 'title');
  if (typeof title === 'string') out.title = title;
  const paths = own_member(doc, 'paths');
  if (!is_object(paths)) return out;
  for (const path of Object.keys(paths)) {
    const item = resolved(doc, paths[path]);
    if (!is_object(item)) continue;
    for (const method of METHODS) {
      const operation = own_member(item, method);
      if (operation === undefined) continue;
      const chosen = chosen_response(own_member(operation, 'responses'));
      const example = chosen && response_example(doc, chosen.response);
      if (!chosen || !example) {
        out.skipped += 1;
        continue;
      }
      const filled = fill_template(doc, path, is_object(operation) ? parameters_of(doc, item, operation) : []);
      const upper = method.toUpperCase();
      if (filled !== path) out.templated.push(`${upper} ${path} -> ${filled}`);
      out.routes.push({ method: upper, path: filled, status: chosen.status, headers: [['Content-Type', 'application/json']], body: pretty_json(example.value) });
    }
  }
  return out;
}

/** "3 routes from examples: GET /a, POST /b, GET /c" (the first four, "…" after them when there are more). */
export function routes_summary(routes: MockRoute[], source: 'spec' | 'examples'): string {
  const head = `${plural(routes.length, 'route')} from ${source === 'spec' ? 'the spec' : 'examples'}`;
  if (routes.length === 0) return head;
  const shown = routes.slice(0, 4).map((r) => `${r.method} ${r.path}`).join(', ');
  return `${head}: ${shown}${routes.length > 4 ? '…' : ''}`;
}
