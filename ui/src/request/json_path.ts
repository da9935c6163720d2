// The JSON path filter of the response body: $.items[*].name, $.items[-1], $['a b'].
import { is_object, own_member, parse_json, pretty_json, type JsonValue } from './json_values';

export type PathStep = { kind: 'wildcard' } | { kind: 'index'; index: number } | { kind: 'name'; name: string };

export type ParsedPath = { ok: true; steps: PathStep[] } | { ok: false; error: string };

export interface JsonPathResult {
  ok: boolean;
  text: string;
}

/** Reads a name from `from` up to the next "." or "[". */
function read_name(text: string, from: number): [string, number] {
  let end = from;
  while (end < text.length && text[end] !== '.' && text[end] !== '[') end++;
  return [text.slice(from, end), end];
}

function unquote(content: string): string {
  let s = content;
  if (s.startsWith("'") || s.startsWith('"')) s = s.slice(1);
  if (s.endsWith("'") || s.endsWith('"')) s = s.slice(0, -1);
  return s;
}

function bracket_step(content: string): PathStep {
  if (content === '*') return { kind: 'wildcard' };
  if (/^-?[0-9]+$/.test(content)) return { kind: 'index', index: Number(content) };
  return { kind: 'name', name: unquote(content) };
}

export function parse_json_path(path: string): ParsedPath {
  let text = path.trim();
  if (text.startsWith('$')) text = text.slice(1);
  const steps: PathStep[] = [];
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (c === '.') {
      if (text[i + 1] === '*') {
        steps.push({ kind: 'wildcard' });
        i += 2;
        continue;
      }
      const [name, end] = read_name(text, i + 1);
      if (name !== '') steps.push({ kind: 'name', name });
      i = end;
    } else if (c === '[') {
      const close = text.indexOf(']', i + 1);
      if (close < 0) return { ok: false, error: 'unbalanced [ in path' };
      steps.push(bracket_step(text.slice(i + 1, close).trim()));
      i = close + 1;
    } else if (/\s/.test(c)) {
      i++;
    } else {
      const [name, end] = read_name(text, i);
      steps.push({ kind: 'name', name });
      i = end;
    }
  }
  return { ok: true, steps };
}

function apply_step(values: JsonValue[], step: PathStep): JsonValue[] {
  const out: JsonValue[] = [];
  for (const v of values) {
    if (v === null) continue;
    if (step.kind === 'wildcard') {
      // One by one: a spread of a long array would overflow the call stack.
      const members = Array.isArray(v) ? v : is_object(v) ? Object.values(v) : [];
      for (const m of members) out.push(m);
    } else if (step.kind === 'index') {
      if (!Array.isArray(v)) continue;
      const at = step.index < 0 ? v.length + step.index : step.index;
      if (at >= 0 && at < v.length) out.push(v[at]);
    } else {
      const member = own_member(v, step.name);
      if (member !== undefined) out.push(member);
    }
  }
  return out;
}

/** What the steps select: the document itself, a list, one value, or undefined when nothing was found. */
export function select(doc: JsonValue, steps: readonly PathStep[]): JsonValue | undefined {
  if (steps.length === 0) return doc;
  const found = steps.reduce<JsonValue[]>((values, step) => apply_step(values, step), [doc]);
  if (steps.some((s) => s.kind === 'wildcard')) return found;
  if (found.length <= 1) return found[0];
  return found;
}

export function json_path_query(body: string, path: string): JsonPathResult {
  const parsed = parse_json(body);
  if (!parsed.ok) return { ok: false, text: "Response body isn't valid JSON." };
  if (path.trim() === '') return { ok: true, text: pretty_json(parsed.value) };
  const steps = parse_json_path(path);
  if (!steps.ok) return { ok: false, text: `Bad path: ${steps.error}` };
  const result = select(parsed.value, steps.steps);
  if (result === undefined) return { ok: false, text: `No match for ${path}` };
  return { ok: true, text: typeof result === 'string' ? result : pretty_json(result) };
}
