// Reading an OpenAPI or Swagger description: the text as JSON or YAML, local
// references, and example values built from schemas. Names come from the
// document, so every lookup reads own members only.
import { parse as parse_yaml } from 'yaml';
import { is_object, own_member, type JsonValue } from '../request/json_values';

export const NOT_AN_API_DOCUMENT = 'Not an OpenAPI or Swagger document';

/** The trimmed text as JSON, else as YAML; a text that is neither throws the YAML parser's first error. */
export function parse_document(text: string): unknown {
  const trimmed = text.trim();
  try {
    return JSON.parse(trimmed);
  } catch {
    return parse_yaml(trimmed, { prettyErrors: false });
  }
}

export function is_openapi(value: unknown): boolean {
  return typeof own_member(value, 'openapi') === 'string' || typeof own_member(value, 'swagger') === 'string';
}

function decode_segment(segment: string): string {
  const unescaped = segment.replace(/~1/g, '/').replace(/~0/g, '~');
  try {
    return decodeURIComponent(unescaped);
  } catch {
    return unescaped;
  }
}

/** The value a "#/…" reference names inside the document; any other reference, or a missing step, is nothing. */
export function resolve_ref(doc: unknown, ref: unknown): JsonValue | undefined {
  if (typeof ref !== 'string' || !ref.startsWith('#/')) return undefined;
  let current: unknown = doc;
  for (const segment of ref.slice(2).split('/')) {
    const name = decode_segment(segment);
    current = Array.isArray(current) && /^(0|[1-9][0-9]*)$/.test(name) ? current[Number(name)] : own_member(current, name);
    if (current === undefined) return undefined;
  }
  return current as JsonValue;
}

/** The value itself, or what it names when it is a reference object (nothing when that does not resolve). */
export function resolved(doc: unknown, value: unknown): JsonValue | undefined {
  const ref = own_member(value, '$ref');
  if (ref !== undefined) return resolve_ref(doc, ref);
  return value as JsonValue | undefined;
}

const MAX_DEPTH = 5;

function example_by_type(doc: unknown, schema: unknown, depth: number): JsonValue {
  const type = own_member(schema, 'type');
  const properties = own_member(schema, 'properties');
  switch (type) {
    case undefined:
    case 'object': {
      if (!is_object(properties)) return type === 'object' ? {} : null;
      const out: { [key: string]: JsonValue } = {};
      for (const name of Object.keys(properties)) out[name] = example_for_schema(doc, properties[name], depth + 1);
      return out;
    }
    case 'array': {
      const item = example_for_schema(doc, own_member(schema, 'items'), depth + 1);
      return item === null ? [] : [item];
    }
    case 'integer':
    case 'number':
      return 0;
    case 'boolean':
      return false;
    case 'string': {
      const format = own_member(schema, 'format');
      if (format === 'date-time') return '1970-01-01T00:00:00Z';
      if (format === 'uuid') return '00000000-0000-0000-0000-000000000000';
      return '';
    }
    default:
      return null;
  }
}

/** An example value for a schema: its own example, default or first enum value, else one built from its shape. */
export function example_for_schema(doc: unknown, schema: unknown, depth = 0): JsonValue {
  if (schema === undefined || schema === null || depth > MAX_DEPTH) return null;
  const ref = own_member(schema, '$ref');
  if (ref !== undefined) return example_for_schema(doc, resolve_ref(doc, ref), depth + 1);
  for (const key of ['example', 'default']) {
    const value = own_member(schema, key);
    if (value !== undefined) return value;
  }
  const choices = own_member(schema, 'enum');
  if (Array.isArray(choices) && choices.length > 0) return choices[0];
  for (const key of ['allOf', 'oneOf', 'anyOf']) {
    const list = own_member(schema, key);
    if (list === undefined) continue;
    if (Array.isArray(list) && list.length > 0) return example_for_schema(doc, list[0], depth + 1);
    break;
  }
  return example_by_type(doc, schema, depth);
}
