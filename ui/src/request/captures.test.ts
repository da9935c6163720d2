import { describe, expect, it } from 'vitest';
import { apply_captures, captures_from_postman, type Capture } from './captures';
import type { Pair } from './pairs';

const json = (v: string, path: string): Capture => ({ var: v, source: 'json', path });
const header = (v: string, path: string): Capture => ({ var: v, source: 'header', path });

const BODY = JSON.stringify({
  token: 'abc',
  zero: 0,
  no: false,
  nothing: null,
  empty: '',
  ratio: 1.5e-7,
  big: 1e21,
  data: { items: [{ id: 7 }, { id: 8 }], 'items[0]': 'literal', obj: { a: 1 }, list: [1, 'two', null, [3, 4]] },
  proto: { toString: 1, valueOf: 2 },
});
const HEADERS: Pair[] = [
  ['X-Request-Id', 'req-1'],
  ['x-request-id', 'req-2'],
  ['X-Empty', ''],
];

describe('apply_captures', () => {
  const cases: [string, Capture, Pair | null][] = [
    ['a top-level string', json('t', 'token'), ['t', 'abc']],
    ['0 is captured as text', json('z', 'zero'), ['z', '0']],
    ['false is captured as text', json('n', 'no'), ['n', 'false']],
    ['null gives nothing', json('x', 'nothing'), null],
    ['the empty text gives nothing', json('x', 'empty'), null],
    ['numbers in their shortest form', json('r', 'ratio'), ['r', '1.5e-7']],
    ['large numbers in their shortest form', json('b', 'big'), ['b', '1e+21']],
    ['an array index written as text', json('id', 'data.items.0.id'), ['id', '7']],
    ['no bracket syntax', json('id', 'data.items[0].id'), null],
    ['a member whose name holds brackets', json('l', 'data.items[0]'), ['l', 'literal']],
    ['an index past the end', json('id', 'data.items.2.id'), null],
    ['an index that is not decimal', json('id', 'data.items.01.id'), null],
    ['length is no member of an array', json('n', 'data.items.length'), null],
    ['an object as its generic text', json('o', 'data.obj'), ['o', '[object Object]']],
    ['an array as its elements joined', json('l', 'data.list'), ['l', '1,two,,3,4']],
    ['a member named toString is data, never called', json('p', 'proto'), ['p', '[object Object]']],
    ['constructor is an ordinary missing name', json('c', 'constructor'), null],
    ['__proto__ is an ordinary missing name', json('c', '__proto__'), null],
    ['toString is an ordinary missing name', json('c', 'token.toString'), null],
    ['length of a string is no member', json('c', 'token.length'), null],
    ['a header without regard to case, the first one', header('rid', 'x-REQUEST-id'), ['rid', 'req-1']],
    ['an empty header value gives nothing', header('e', 'x-empty'), null],
    ['a missing header', header('e', 'x-none'), null],
    ['an unknown source', { var: 'v', source: 'JSON', path: 'token' }, null],
    ['a blank variable', json('  ', 'token'), null],
    ['a blank path', json('v', ' '), null],
  ];
  it.each(cases)('%s', (_name, rule, pair) => {
    expect(apply_captures([rule], BODY, HEADERS)).toEqual(pair === null ? [] : [pair]);
  });

  it('keeps rule order and goes on past a body that is not JSON', () => {
    const rules = [json('a', 'x'), header('rid', 'X-Request-Id'), json('b', 'y')];
    expect(apply_captures(rules, '<html>', HEADERS)).toEqual([['rid', 'req-1']]);
  });

  it('parses the body once, and not at all for header rules alone', () => {
    const original = JSON.parse;
    let calls = 0;
    JSON.parse = ((text: string) => {
      calls++;
      return original(text);
    }) as typeof JSON.parse;
    try {
      apply_captures([header('rid', 'x-request-id')], BODY, HEADERS);
      expect(calls).toBe(0);
      apply_captures([json('a', 'token'), json('b', 'zero'), json('c', 'no')], BODY, HEADERS);
      expect(calls).toBe(1);
    } finally {
      JSON.parse = original;
    }
  });
});

describe('captures_from_postman', () => {
  it('reads header, json and variable reads in line order', () => {
    const lines = [
      'var data = JSON.parse( responseBody );',
      'const body=pm.response.json ( );',
      'let t = JSON.parse(pm.response.text());',
      'pm.environment.set("token", pm.response.json().auth.token);',
      "postman.setEnvironmentVariable('rid', postman.getResponseHeader(\"X-Request-Id\"));",
      'pm.collectionVariables.set(`uid`, data.user.id)  ;  ',
      '  pm.globals.set("first", body.items[0].id)',
      'pm.environment.set("legacy", JSON.parse(responseBody).a_b.c);',
      'pm.environment.set("h2", pm.response.headers.get(\'Location\'));',
      'pm.environment.set("t2", t.x);',
      'pm.environment.set("other", other.value);',
      'pm.environment.set("literal", "abc");',
      'pm.environment.set("trailing", data.id); console.log(1)',
      'pm.environment.set("bad"quote", data.id);',
      'pm.test("ok", () => {});',
    ];
    expect(captures_from_postman(lines)).toEqual([
      json('token', 'auth.token'),
      header('rid', 'X-Request-Id'),
      json('uid', 'user.id'),
      json('first', 'items[0].id'),
      json('legacy', 'a_b.c'),
      header('h2', 'Location'),
      json('t2', 'x'),
    ]);
  });
});
