// Reading values out of parsed JSON. Paths and names come from data (a capture
// rule, a template tag, a typed JSON path), so a lookup only ever sees a
// value's own members: "constructor", "__proto__" or "toString" are names like
// any other and are missing unless the data itself holds them.

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };
export type JsonObject = { [key: string]: JsonValue };

export type Parsed = { ok: true; value: JsonValue } | { ok: false };

// A large body is parsed by several readers of one response (the diff, the
// pane's views, the captures); the last few large texts keep their parse.
// Readers only read a parsed value, never change it.
const KEEP_PARSE_CHARS = 256 * 1024;
const KEEP_PARSES = 2;
const parses: { text: string; parsed: Parsed }[] = [];

function parse_uncached(text: string): Parsed {
  try {
    return { ok: true, value: JSON.parse(text) as JsonValue };
  } catch {
    return { ok: false };
  }
}

/** Lets go of the kept parses (the response shaper's worker keeps none between bodies). */
export function forget_parses(): void {
  parses.length = 0;
}

/** Parses a JSON text; anything that is not a text or does not parse is no value. */
export function parse_json(text: unknown): Parsed {
  if (typeof text !== 'string') return { ok: false };
  if (text.length < KEEP_PARSE_CHARS) return parse_uncached(text);
  const kept = parses.find((p) => p.text === text);
  if (kept) return kept.parsed;
  const parsed = parse_uncached(text);
  parses.unshift({ text, parsed });
  parses.length = Math.min(parses.length, KEEP_PARSES);
  return parsed;
}

export function is_object(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The member of an object by an own name, else undefined. */
export function own_member(value: unknown, name: string): JsonValue | undefined {
  if (!is_object(value) || !Object.prototype.hasOwnProperty.call(value, name)) return undefined;
  return value[name];
}

const DECIMAL_INDEX = /^(0|[1-9][0-9]*)$/;

/**
 * One step of a dotted path: the own member of an object, or the element of an
 * array at a decimal index written as text. Anything else finds nothing.
 */
export function member_of(value: unknown, segment: string): JsonValue | undefined {
  if (Array.isArray(value)) {
    if (!DECIMAL_INDEX.test(segment)) return undefined;
    const index = Number(segment);
    return index < value.length ? (value[index] as JsonValue) : undefined;
  }
  return own_member(value, segment);
}

/** Follows a dotted path's segments from a value; the first step that finds nothing ends it. */
export function follow_path(start: unknown, segments: string[]): JsonValue | undefined {
  let current: unknown = start;
  for (const segment of segments) {
    current = member_of(current, segment);
    if (current === undefined) return undefined;
  }
  return current as JsonValue | undefined;
}

/**
 * The generic text of a value: strings as they are, numbers in their shortest
 * form, true and false, null and missing as the empty text, an object as
 * "[object Object]" and an array as its elements' texts joined by commas.
 * Written out so that a member named "toString" in the data is never called.
 */
export function value_text(value: unknown): string {
  if (value === null || value === undefined) return '';
  if (Array.isArray(value)) return value.map(value_text).join(',');
  if (typeof value === 'object') return '[object Object]';
  return String(value);
}

export type JsonKind = 'null' | 'array' | 'object' | 'string' | 'number' | 'boolean';

export function kind_of(value: JsonValue): JsonKind {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'array';
  return typeof value as JsonKind;
}

/** A JSON value printed with two-space indentation. */
export function pretty_json(value: unknown): string {
  return JSON.stringify(value, null, 2);
}
