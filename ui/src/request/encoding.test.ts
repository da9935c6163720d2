import { describe, expect, it } from 'vitest';
import {
  append_query,
  content_type_for,
  encode_component,
  encode_form_body,
  graphql_body,
  parse_form_body,
  parse_graphql_body,
} from './encoding';
import type { Pair } from './pairs';

describe('encode_component', () => {
  const cases: [string, string][] = [
    ["a-_.!~*'()Z9", "a-_.!~*'()Z9"],
    ['a b&c=d/é', 'a%20b%26c%3Dd%2F%C3%A9'],
    ['{{token}}', '{{token}}'],
    ['{x}', '%7Bx%7D'],
    ['{{{a}}}', '%7B{{a}}%7D'],
    ['id={{$guid}}&n={{user name}}', 'id%3D{{$guid}}%26n%3D{{user name}}'],
    ['{{ a', '{{%20a'],
    ['\uD800x', '%EF%BF%BDx'],
    ['😀', '%F0%9F%98%80'],
  ];
  it.each(cases)('%s', (text, encoded) => {
    expect(encode_component(text)).toBe(encoded);
  });
});

describe('append_query', () => {
  const cases: [string, string, Pair[], string][] = [
    ['after "&" when a query exists', 'https://a.test/x?y=1', [['q', 'a b']], 'https://a.test/x?y=1&q=a%20b'],
    ['after "?" otherwise', 'https://a.test/x', [['q', '1'], ['r', '2']], 'https://a.test/x?q=1&r=2'],
    ['a "?" anywhere counts', 'https://a.test/#?frag', [['q', '1']], 'https://a.test/#?frag&q=1'],
    ['a blank name is dropped', 'https://a.test/', [[' ', 'x'], ['q', '']], 'https://a.test/?q='],
    ['only blank names: unchanged', 'https://a.test/', [['', 'x']], 'https://a.test/'],
    ['a placeholder survives', 'https://a.test/', [['id', '{{user_id}}']], 'https://a.test/?id={{user_id}}'],
    [
      'times, addresses and media types keep "/ : @ ?" as a query holds them',
      'https://a.test/x',
      [['since', '2024-01-01T10:00:00Z'], ['next', 'https://a.test/b?c=1'], ['type', 'text/html'], ['to', 'ada@a.test']],
      'https://a.test/x?since=2024-01-01T10:00:00Z&next=https://a.test/b?c%3D1&type=text/html&to=ada@a.test',
    ],
    ['what would end or split a field is still escaped', 'https://a.test/', [['q', 'a&b=c#d+e %2F']], 'https://a.test/?q=a%26b%3Dc%23d%2Be%20%252F'],
  ];
  it.each(cases)('%s', (_name, url, pairs, out) => {
    expect(append_query(url, pairs)).toBe(out);
  });
});

describe('form bodies', () => {
  it('encodes the named pairs', () => {
    expect(encode_form_body([['a', '1 2'], ['', 'x'], ['b&', '{{v}}']])).toBe('a=1%202&b%26={{v}}');
  });

  const cases: [string, Pair[]][] = [
    ['   ', []],
    ['a=1&b=x+y%21', [['a', '1'], ['b', 'x y!']]],
    ['flag&c=', [['flag', ''], ['c', '']]],
    ['k=a=b', [['k', 'a=b']]],
    ['name=%E2%82', [['name', '%E2%82']]],
    ['bad+%zz=ok', [['bad+%zz', 'ok']]],
    ['caf%C3%A9=%F0%9F%98%80', [['café', '😀']]],
  ];
  it.each(cases)('parse_form_body(%s)', (text, pairs) => {
    expect(parse_form_body(text)).toEqual(pairs);
  });
});

describe('GraphQL bodies', () => {
  const bodies: [string, string, string][] = [
    ['{ me { id } }', ' {"id": 1} ', '{"query":"{ me { id } }","variables":{"id":1}}'],
    ['q', 'not json', '{"query":"q","variables":{}}'],
    ['q', '   ', '{"query":"q","variables":{}}'],
    ['q', '[1]', '{"query":"q","variables":[1]}'],
  ];
  it.each(bodies)('graphql_body(%s, %s)', (query, variables, body) => {
    expect(graphql_body(query, variables)).toBe(body);
  });

  const parsed: [string, { query: string; variables: string }][] = [
    ['  ', { query: '', variables: '' }],
    ['{"query":"{ a }","variables":{"x":1}}', { query: '{ a }', variables: '{\n  "x": 1\n}' }],
    ['{"query":5,"variables":null}', { query: '', variables: '' }],
    ['{"variables":{}}', { query: '', variables: '{}' }],
    ['[1,2]', { query: '', variables: '' }],
    ['"text"', { query: '', variables: '' }],
    ['{"__proto__":{"query":"inherited"}}', { query: '', variables: '' }],
    ['query { a }', { query: 'query { a }', variables: '' }],
  ];
  it.each(parsed)('parse_graphql_body(%s)', (body, out) => {
    expect(parse_graphql_body(body)).toEqual(out);
  });
});

describe('content_type_for', () => {
  const cases: [string, string | null][] = [
    ['json', 'application/json'],
    ['graphql', 'application/json'],
    ['form', 'application/x-www-form-urlencoded'],
    ['text', 'text/plain; charset=utf-8'],
    ['multipart', null],
    ['none', null],
    ['JSON', null],
    ['constructor', null],
  ];
  it.each(cases)('%s', (type, ct) => {
    expect(content_type_for(type)).toBe(ct);
  });
});
