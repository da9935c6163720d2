// Query strings, form bodies, GraphQL bodies and the Content-Type a body type implies.
import { is_object, own_member, parse_json, pretty_json } from './json_values';
import type { Pair } from './pairs';

const SURROGATES = /[\uD800-\uDBFF][\uDC00-\uDFFF]|[\uD800-\uDFFF]/g;

/** The text with every lone surrogate replaced by U+FFFD (what a UTF-8 encoder writes for it). */
function well_formed(text: string): string {
  return text.replace(SURROGATES, (s) => (s.length === 2 ? s : '\uFFFD'));
}

/** Every `{{…}}` stretch: kept whole by the encoders, so a placeholder still reads after encoding. */
const WHOLE_PLACEHOLDER = /\{\{[^{}]*\}\}/g;

function encode_plain(text: string): string {
  return encodeURIComponent(text)
    .replace(/%7B%7B/gi, '{{')
    .replace(/%7D%7D/gi, '}}');
}

/**
 * Percent-encodes like a URI component (a lone surrogate as U+FFFD, so no text
 * fails), keeping every `{{…}}` whole, names with "$" or blanks included, so
 * that placeholders and dynamic variables survive.
 */
export function encode_component(written: string): string {
  const text = well_formed(written);
  let out = '';
  let at = 0;
  for (const m of text.matchAll(WHOLE_PLACEHOLDER)) {
    out += encode_plain(text.slice(at, m.index)) + m[0];
    at = m.index! + m[0].length;
  }
  return out + encode_plain(text.slice(at));
}

/** The characters a query holds as they are (RFC 3986) that a URI component escapes: "/", ":", "@" and "?". */
const QUERY_KEEPS = /%(?:2F|3A|40|3F)/g;

/**
 * A query name or value as it goes on the wire: `encode_component`, but "/",
 * ":", "@" and "?" kept as they are, as a query may hold them (a time, an
 * address, a media type read as typed).
 */
export function encode_query_component(text: string): string {
  return encode_component(text).replace(QUERY_KEEPS, (escape) => decodeURIComponent(escape));
}

function has_name(pair: Pair): boolean {
  return pair[0].trim() !== '';
}

function encode_pairs(pairs: readonly Pair[], encode: (text: string) => string): string {
  return pairs
    .filter(has_name)
    .map(([name, value]) => `${encode(name)}=${encode(value)}`)
    .join('&');
}

/** Appends the pairs with a non-blank name as a query: after "&" when the URL holds a "?" anywhere, else after "?". */
export function append_query(url: string, pairs: readonly Pair[]): string {
  const query = encode_pairs(pairs, encode_query_component);
  if (query === '') return url;
  return url + (url.includes('?') ? '&' : '?') + query;
}

export function encode_form_body(pairs: readonly Pair[]): string {
  return encode_pairs(pairs, encode_component);
}

function decode_form_part(part: string): string {
  try {
    return decodeURIComponent(part.replace(/\+/g, ' '));
  } catch {
    return part;
  }
}

/** Reads an urlencoded body back into pairs; a part that does not decode is kept as it was. */
export function parse_form_body(text: string): Pair[] {
  if (text.trim() === '') return [];
  return text.split('&').map((piece) => {
    const eq = piece.indexOf('=');
    if (eq < 0) return [decode_form_part(piece), ''];
    return [decode_form_part(piece.slice(0, eq)), decode_form_part(piece.slice(eq + 1))];
  });
}

/** The JSON body of a GraphQL request; variables that are blank or not JSON become an empty object. */
export function graphql_body(query: string, variables_text: string): string {
  const trimmed = variables_text.trim();
  const parsed = trimmed === '' ? { ok: false as const } : parse_json(trimmed);
  return JSON.stringify({ query, variables: parsed.ok ? parsed.value : {} });
}

/** The query and the variables text of a GraphQL body; a body that is not JSON is all query. */
export function parse_graphql_body(body: string): { query: string; variables: string } {
  if (body.trim() === '') return { query: '', variables: '' };
  const parsed = parse_json(body);
  if (!parsed.ok) return { query: body, variables: '' };
  const query = own_member(parsed.value, 'query');
  const variables = own_member(parsed.value, 'variables');
  return {
    query: typeof query === 'string' ? query : '',
    variables: is_object(parsed.value) && variables !== undefined && variables !== null ? pretty_json(variables) : '',
  };
}

export type BodyType = 'none' | 'json' | 'form' | 'multipart' | 'graphql' | 'text';

export function content_type_for(body_type: string): string | null {
  switch (body_type) {
    case 'json':
    case 'graphql':
      return 'application/json';
    case 'form':
      return 'application/x-www-form-urlencoded';
    case 'text':
      return 'text/plain; charset=utf-8';
    default:
      return null;
  }
}
