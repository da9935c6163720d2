import { describe, expect, it } from 'vitest';
import { dynamic_value, random_int } from './dynamic_variables';
import type { Pair } from './pairs';
import { merge_scopes, placeholder_names, resolve_placeholders } from './placeholders';

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const FIRST = ['Alex', 'Sam', 'Jordan', 'Riya', 'Noah', 'Mia', 'Kai', 'Ana', 'Leo', 'Zoe', 'Omar', 'Iris'];
const LAST = ['Kim', 'Patel', 'Silva', 'Ono', 'Novak', 'Diaz', 'Haas', 'Roy', 'Vega', 'Cole'];

describe('merge_scopes', () => {
  const cases: [string, Pair[][], Pair[]][] = [
    ['a later scope wins', [[['a', '1']], [['a', '2']]], [['a', '2']]],
    ['an empty value never replaces a set one', [[['host', 'api.test']], [['host', '']]], [['host', 'api.test']]],
    ['an empty value is kept when nothing was set', [[['token', '']]], [['token', '']]],
    ['an empty value, then a set one', [[['x', '']], [['x', 'v']]], [['x', 'v']]],
    ['blank names are skipped, names kept untrimmed', [[['  ', 'no'], [' a ', '1'], ['a', '2']]], [[' a ', '1'], ['a', '2']]],
    ['order of first appearance', [[['b', '1'], ['a', '1']], [['c', '3'], ['b', '2']]], [['b', '2'], ['a', '1'], ['c', '3']]],
    ['names are case-sensitive', [[['Key', '1']], [['key', '2']]], [['Key', '1'], ['key', '2']]],
    ['no lists', [], []],
  ];
  it.each(cases)('%s', (_name, lists, merged) => {
    expect(merge_scopes(...lists)).toEqual(merged);
  });
});

describe('resolve_placeholders', () => {
  const cases: [string, string, Pair[], string][] = [
    ['one pass', 'https://{{host}}/v1', [['host', 'api.test']], 'https://api.test/v1'],
    ['blanks inside the braces', '{{ host }}', [['host', 'h']], 'h'],
    ['an empty value fills the placeholder', 'a{{x}}b', [['x', '']], 'ab'],
    ['a missing name stays as written, spacing included', '{{ nope  }}', [], '{{ nope  }}'],
    ['a later pair wins', '{{a}}', [['a', '1'], ['a', '2']], '2'],
    ['a value naming a second variable: two passes', '{{outer}}', [['outer', 'x{{inner}}'], ['inner', 'y']], 'xy'],
    ['a self-referencing value stops after ten passes', '{{a}}', [['a', '-{{a}}']], '----------{{a}}'],
    ['a $ name is never looked up in the scopes', '{{$custom}}', [['$custom', 'scoped']], '{{$custom}}'],
    ['a dynamic name in a scope still gets its fresh value', '{{$randomColor}}', [['$randomColor', 'scoped']], 'COLOR'],
    ['an unknown dynamic name stays', '{{$nope}}!', [], '{{$nope}}!'],
    ['names with dots and dashes', '{{a.b-c_d}}', [['a.b-c_d', 'ok']], 'ok'],
    ['a name with other characters is no placeholder', '{{a b}}', [['a b', 'no']], '{{a b}}'],
    ['names are compared exactly', '{{Host}}', [['host', 'h']], '{{Host}}'],
  ];
  it.each(cases)('%s', (_name, text, pairs, expected) => {
    const out = resolve_placeholders(text, pairs);
    if (expected === 'COLOR') expect(['red', 'green', 'blue', 'amber', 'violet', 'cyan', 'magenta', 'teal']).toContain(out);
    else expect(out).toBe(expected);
  });

  it('returns an empty or missing text as it is', () => {
    expect(resolve_placeholders('', [['a', 'b']])).toBe('');
    expect(resolve_placeholders(null, [])).toBeNull();
    expect(resolve_placeholders(undefined, [])).toBeUndefined();
  });

  it('gives every dynamic occurrence its own value', () => {
    const [a, b] = resolve_placeholders('{{$guid}} {{ $guid }}', []).split(' ');
    expect(a).toMatch(UUID);
    expect(b).toMatch(UUID);
    expect(a).not.toBe(b);
  });
});

describe('placeholder_names', () => {
  const cases: [string | null, string[]][] = [
    ['{{a}}/{{ b }}/{{a}}', ['a', 'b', 'a']],
    ['{{$guid}} {{$nope}} {{c}}', ['c']],
    ['{ {a} } {{}} {{a b}}', []],
    [null, []],
  ];
  it.each(cases)('%s', (text, names) => {
    expect(placeholder_names(text)).toEqual(names);
  });
});

describe('dynamic_value', () => {
  const shapes: [string, (v: string) => boolean][] = [
    ['$guid', (v) => UUID.test(v)],
    ['$randomUUID', (v) => UUID.test(v)],
    ['$timestamp', (v) => /^[0-9]+$/.test(v) && Number(v) <= Date.now() / 1000 && Number(v) > Date.now() / 1000 - 86400],
    ['$isoTimestamp', (v) => /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/.test(v)],
    ['$randomInt', (v) => /^(0|[1-9][0-9]*)$/.test(v) && Number(v) <= 1000],
    ['$randomBoolean', (v) => v === 'true' || v === 'false'],
    ['$randomFirstName', (v) => FIRST.includes(v)],
    ['$randomLastName', (v) => LAST.includes(v)],
    ['$randomFullName', (v) => FIRST.includes(v.split(' ')[0]) && LAST.includes(v.split(' ')[1])],
    ['$randomUserName', (v) => /^[a-z]+_[0-9]+$/.test(v) && FIRST.map((f) => f.toLowerCase()).includes(v.split('_')[0]) && Number(v.split('_')[1]) <= 9998],
    [
      '$randomEmail',
      (v) => {
        const m = /^([a-z]+)\.([a-z]+)([0-9]+)@example\.com$/.exec(v);
        return m !== null && FIRST.map((f) => f.toLowerCase()).includes(m[1]) && LAST.map((l) => l.toLowerCase()).includes(m[2]) && Number(m[3]) <= 998;
      },
    ],
    ['$randomIP', (v) => v.split('.').length === 4 && v.split('.').every((n) => /^[0-9]+$/.test(n) && +n >= 1 && +n <= 254)],
    ['$randomColor', (v) => ['red', 'green', 'blue', 'amber', 'violet', 'cyan', 'magenta', 'teal'].includes(v)],
    ['$randomWord', (v) => ['lorem', 'ipsum', 'dolor', 'amet', 'nimbus', 'vector', 'quartz', 'onyx'].includes(v)],
  ];
  it.each(shapes)('%s has its shape', (name, ok) => {
    for (let i = 0; i < 50; i++) {
      const v = dynamic_value(name);
      expect(v !== null && ok(v), `${name} gave ${v}`).toBe(true);
    }
  });

  it('knows no other name', () => {
    for (const name of ['$nope', 'guid', '$GUID', '$constructor', '$toString']) expect(dynamic_value(name)).toBeNull();
  });

  it('draws integers over the whole range, ends included', () => {
    const seen = new Set<number>();
    for (let i = 0; i < 400; i++) seen.add(random_int(1, 4));
    expect([...seen].sort()).toEqual([1, 2, 3, 4]);
  });
});
