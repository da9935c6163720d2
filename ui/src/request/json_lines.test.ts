import { describe, expect, it } from 'vitest';
import { JsonPrettyText, MAX_JSON_LINES_DEPTH, json_line, json_lines, type JsonLines } from './json_lines';

const pretty = (text: string) => JSON.stringify(JSON.parse(text), null, 2);

function lines_of(text: string): JsonLines {
  const r = json_lines(text);
  if (r.kind !== 'lines') throw new Error(`${r.kind}: ${text.slice(0, 80)}`);
  return r.lines;
}

// Bodies as servers write them, and as they should not.
const ODD_JSON: [string, string][] = [
  ['one line of records', JSON.stringify({ count: 2, items: [{ id: 1, name: 'a', tags: ['x', 'y'] }, { id: 2, name: 'b', tags: [] }] })],
  ['spread over lines with tabs and CRLF', '{\r\n\t"a" :\t[ 1 , 2 ,\n 3 ] ,\r\n "b" : { }\n}\n'],
  ['a scalar alone', '  42  '],
  ['a string alone', '"just text"'],
  ['empty containers', '[{},[],{"a":[]},{"b":{}}]'],
  ['deep nesting', '['.repeat(200) + '1' + ']'.repeat(200)],
  ['deep objects', '{"a":'.repeat(150) + 'null' + '}'.repeat(150)],
  ['a long string', JSON.stringify({ blob: 'x'.repeat(25000), after: 1 })],
  ['escapes written back as JSON.stringify writes them', '{"q":"a\\"b\\\\c\\/d\\b\\f\\n\\r\\t","u":"\\u0041\\u00e9\\u2028\\ud83d\\ude00","lone":"\\ud800","k\\u0065y":1}'],
  ['non-ASCII as it stands', '{"名前":"値","emoji":"😀","ß":"Σίσυφος"}'],
  ['numbers JSON.stringify writes otherwise', '[1.0,1e2,-0,0.1e1,12345678901234567890,1E-7,-12.50,1e400,-1e400,5e-324,0,1234567890123456]'],
  ['literals', '[true,false,null,{"t":true,"f":false,"n":null}]'],
  ['array-index names come first, ascending', '{"b":1,"2":2,"1":{"z":0,"10":1,"9":2},"a":3,"0":4,"01":5,"4294967295":6,"4294967294":7}'],
  ['a repeated name keeps its first place and its last value', '{"a":1,"b":{"x":1},"a":{"deep":[1,2]},"c":3,"b":2}'],
  ['a repeated name written two ways', '{"key":1,"k\\u0065y":2}'],
  ['many names, one repeated late', JSON.stringify(Object.fromEntries(Array.from({ length: 40 }, (_, i) => [`n${i}`, i]))).replace(/}$/, ',"n3":"again"}')],
  ['__proto__ as a name', '{"__proto__":{"a":1},"b":2}'],
  ['names that look like numbers but are not indices', '{"-1":1,"1.5":2,"007":3,"1e3":4}'],
];

describe('json_lines', () => {
  it.each(ODD_JSON)('%s: every line as JSON.stringify prints it', (_, text) => {
    const lines = lines_of(text);
    const expected = pretty(text).split('\n');
    const got = Array.from({ length: lines.at.length }, (_, n) => json_line(text, lines, n));
    expect(got).toEqual(expected);
    expect(lines.length).toBe(pretty(text).length);
    expect(lines.longest).toBe(Math.max(...expected.map((l) => l.length)));
  });

  it.each(ODD_JSON)('%s: a window of lines is the whole pretty text cut at those lines', (_, text) => {
    const whole = pretty(text);
    const view = new JsonPrettyText(text, lines_of(text));
    const starts = view.lines.starts;
    for (let first = 0; first < starts.length; first += Math.max(1, Math.floor(starts.length / 7))) {
      const end = Math.min(starts.length, first + 3);
      const to = end < starts.length ? starts[end] - 1 : whole.length;
      expect(view.slice(starts[first], to)).toBe(whole.slice(starts[first], to));
    }
    // Cuts that begin and end inside lines, and the whole.
    for (const [a, b] of [[1, 7], [3, whole.length - 2], [0, whole.length], [whole.length - 1, whole.length + 5]]) {
      expect(view.slice(a, b)).toBe(whole.slice(a, b));
    }
  });

  it.each([
    ['', 'nothing'],
    ['{', 'an unclosed object'],
    ['{"a":1,}', 'a trailing comma'],
    ['[1 2]', 'a missing comma'],
    ["{'a':1}", 'single quotes'],
    ['{"a":01}', 'a leading zero'],
    ['[1.]', 'a bare point'],
    ['[.5]', 'no integer part'],
    ['[+1]', 'a plus sign'],
    ['["a\tb"]', 'a raw tab in a string'],
    ['["\\x41"]', 'an unknown escape'],
    ['["\\u12G4"]', 'a broken \\u escape'],
    ['[NaN]', 'NaN'],
    ['[tru]', 'a cut literal'],
    ['{"a" 1}', 'no colon'],
    ['[1]]', 'text after the value'],
    ['\ufeff{}', 'a byte order mark'],
    ['{"a":1} x', 'words after it'],
  ])('refuses %j (%s) as JSON.parse does', (text) => {
    expect(() => JSON.parse(text)).toThrow();
    expect(json_lines(text).kind).toBe('invalid');
  });

  it('leaves nesting deeper than it walks to the plain printer', () => {
    const deep = '['.repeat(MAX_JSON_LINES_DEPTH + 2) + ']'.repeat(MAX_JSON_LINES_DEPTH + 2);
    expect(json_lines(deep).kind).toBe('deep');
  });

  it('agrees with JSON.parse on generated documents and their damaged copies', () => {
    let seed = 7;
    const rand = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2147483648) % n);
    const value = (depth: number): unknown => {
      const k = rand(depth > 3 ? 4 : 7);
      if (k === 0) return rand(2) === 0 ? rand(1000) - 500 : rand(100000) / 7;
      if (k === 1) return ['', 'a"b', 'é\n', '\u0000x', 'plain', '😀'][rand(6)];
      if (k === 2) return [true, false, null][rand(3)];
      if (k === 3) return 'x'.repeat(rand(30));
      if (k === 4) return Array.from({ length: rand(4) }, () => value(depth + 1));
      return Object.fromEntries(Array.from({ length: rand(5) }, () => [['a', 'b', '3', '10', 'a'][rand(5)] + (rand(3) === 0 ? '' : String(rand(3))), value(depth + 1)]));
    };
    for (let round = 0; round < 300; round++) {
      const text = JSON.stringify(value(0), null, rand(3) === 0 ? '\t' : undefined);
      const whole = pretty(text);
      expect(new JsonPrettyText(text, lines_of(text)).slice(0, whole.length)).toBe(whole);
      const at = rand(text.length + 1);
      const damaged = text.slice(0, at) + [',', '}', '"', ':', ''][rand(5)] + text.slice(at + rand(2));
      let parses = true;
      try {
        JSON.parse(damaged);
      } catch {
        parses = false;
      }
      const r = json_lines(damaged);
      expect(r.kind === 'lines', damaged).toBe(parses);
      if (r.kind === 'lines') expect(new JsonPrettyText(damaged, r.lines).slice(0, r.lines.length)).toBe(pretty(damaged));
    }
  });
});
