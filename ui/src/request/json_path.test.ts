import { describe, expect, it } from 'vitest';
import { json_path_query, parse_json_path, type ParsedPath } from './json_path';
import { HEAVY_MS } from '../test_limits';

const BODY = JSON.stringify({ items: [{ name: 'a', n: 1 }, { name: 'b', n: null }], 'a b': 'spaced', empty: [], nil: null });

describe('json_path_query', () => {
  const cases: [string, string, { ok: boolean; text: string }][] = [
    ['every name', '$.items[*].name', { ok: true, text: '[\n  "a",\n  "b"\n]' }],
    ['counted from the end', '$.items[-1].name', { ok: true, text: 'b' }],
    ['an index', 'items[0].n', { ok: true, text: '1' }],
    ['the dotted wildcard', '$.items.*.name', { ok: true, text: '[\n  "a",\n  "b"\n]' }],
    ['a quoted name with a blank', "$['a b']", { ok: true, text: 'spaced' }],
    ['a double-quoted name', '$["a b"]', { ok: true, text: 'spaced' }],
    ['a null member is a match', '$.nil', { ok: true, text: 'null' }],
    ['null values are skipped by the next step', '$.items[*].n', { ok: true, text: '[\n  1,\n  null\n]' }],
    ['no step: the whole document', '$', { ok: true, text: JSON.stringify(JSON.parse(BODY), null, 2) }],
    ['a blank path: the whole document', '   ', { ok: true, text: JSON.stringify(JSON.parse(BODY), null, 2) }],
    ['a doubled dot reads as one step', '$..name', { ok: false, text: 'No match for $..name' }],
    ['a missing member', '$.missing', { ok: false, text: 'No match for $.missing' }],
    ['an index past the end', '$.items[5]', { ok: false, text: 'No match for $.items[5]' }],
    ['a name step on an array', '$.items.name', { ok: false, text: 'No match for $.items.name' }],
    ['an index step on an object', '$[0]', { ok: false, text: 'No match for $[0]' }],
    ['a wildcard that finds nothing', '$.empty[*]', { ok: true, text: '[]' }],
    ['an unbalanced bracket', '$.items[0', { ok: false, text: 'Bad path: unbalanced [ in path' }],
    ['constructor is an ordinary missing name', '$.constructor', { ok: false, text: 'No match for $.constructor' }],
    ['__proto__ is an ordinary missing name', "$['__proto__']", { ok: false, text: "No match for $['__proto__']" }],
    ['toString of a member is missing', '$.items.0.toString', { ok: false, text: 'No match for $.items.0.toString' }],
    ['length of an array is missing', '$.items.length', { ok: false, text: 'No match for $.items.length' }],
  ];
  it.each(cases)('%s', (_name, path, result) => {
    expect(json_path_query(BODY, path)).toEqual(result);
  });

  it('says when the body is not JSON', () => {
    expect(json_path_query('<html>', '$.a')).toEqual({ ok: false, text: "Response body isn't valid JSON." });
  });

  it('reads a member named __proto__ that the data holds', () => {
    expect(json_path_query('{"__proto__":{"x":1}}', '$.__proto__.x')).toEqual({ ok: true, text: '1' });
  });

  it('gives a list after a wildcard and one value without', () => {
    expect(json_path_query('[[1,2],[3,4]]', '$[*]')).toEqual({ ok: true, text: JSON.stringify([[1, 2], [3, 4]], null, 2) });
    expect(json_path_query('{"a":[{"b":1}]}', '$.a[0].b')).toEqual({ ok: true, text: '1' });
  });

  it('selects from an array too long to spread', () => {
    const body = JSON.stringify({ a: Array.from({ length: 200_000 }, (_, i) => i) });
    const r = json_path_query(body, '$.a[*]');
    expect(r.ok).toBe(true);
    expect(JSON.parse(r.text)).toHaveLength(200_000);
  }, HEAVY_MS);
});

describe('parse_json_path', () => {
  const cases: [string, ParsedPath][] = [
    ['  $.a.b ', { ok: true, steps: [{ kind: 'name', name: 'a' }, { kind: 'name', name: 'b' }] }],
    ['a[ 2 ][-3]', { ok: true, steps: [{ kind: 'name', name: 'a' }, { kind: 'index', index: 2 }, { kind: 'index', index: -3 }] }],
    ['$[*].x', { ok: true, steps: [{ kind: 'wildcard' }, { kind: 'name', name: 'x' }] }],
    ['$[ * ]', { ok: true, steps: [{ kind: 'wildcard' }] }],
    ["$['k.v']", { ok: true, steps: [{ kind: 'name', name: 'k.v' }] }],
    ['$[1.5]', { ok: true, steps: [{ kind: 'name', name: '1.5' }] }],
    ['$.a b.c', { ok: true, steps: [{ kind: 'name', name: 'a b' }, { kind: 'name', name: 'c' }] }],
    ['$. a', { ok: true, steps: [{ kind: 'name', name: ' a' }] }],
    ['$..a', { ok: true, steps: [{ kind: 'name', name: 'a' }] }],
    ['$$', { ok: true, steps: [{ kind: 'name', name: '$' }] }],
    ['$[', { ok: false, error: 'unbalanced [ in path' }],
  ];
  it.each(cases)('%s', (path, parsed) => {
    expect(parse_json_path(path)).toEqual(parsed);
  });
});
