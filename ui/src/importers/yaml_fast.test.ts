/// <reference types="node" />
import { readdirSync } from 'node:fs';
import { parse, stringify } from 'yaml';
import { describe, expect, it } from 'vitest';
import { HEAVY_MS } from '../test_limits';
import { FIXTURES, fixture } from './fixtures';
import { read_plain_yaml } from './yaml_fast';

/** What the quick reader makes of a text is what the package makes of it, or it leaves the text to the package. */
function same_as_package(text: string): 'read' | 'left' {
  const quick = read_plain_yaml(text);
  if (quick === undefined) return 'left';
  expect(quick).toStrictEqual(parse(text));
  return 'read';
}

describe('the quick YAML reader reads what it reads as the yaml package does', () => {
  it.each(readdirSync(FIXTURES).filter((f) => /\.ya?ml$/.test(f)))('the fixture %s, read here', (name) => {
    expect(same_as_package(fixture(name))).toBe('read');
  });

  it.each([
    ['trailing blanks on every line', (t: string) => t.replace(/\n/g, '   \n')],
    ['CRLF line ends', (t: string) => t.replace(/\n/g, '\r\n')],
    ['a comment after every line', (t: string) => t.replace(/\n/g, '\n# note\n')],
    ['an indented comment after every line', (t: string) => t.replace(/\n/g, '\n    # note\n')],
    ['a blank line after every line', (t: string) => t.replace(/\n/g, '\n\n')],
  ])('the fixtures with %s', (_, change) => {
    for (const name of readdirSync(FIXTURES).filter((f) => /\.ya?ml$/.test(f))) same_as_package(change(fixture(name)));
  });

  it('a large generated description, and the same document written by the package in other styles', () => {
    const paths: Record<string, unknown> = {};
    for (let i = 0; i < 300; i++) {
      paths[`/res${i}/{id}`] = {
        get: { operationId: `get${i}`, tags: ['a', "it's"], description: `Line one\nline "two" #${i}\n`, parameters: [{ name: 'id', in: 'path', required: true, schema: { type: 'string', enum: [null, 1.5, -3, 'yes', '0x1F', true] } }] },
      };
    }
    const doc = { openapi: '3.0.3', info: { title: 'T: a # b', version: '1.0', empty: {}, list: [], nothing: null }, paths };
    for (const options of [{}, { indentSeq: false }, { indent: 4 }, { defaultStringType: 'QUOTE_SINGLE' as const }, { defaultStringType: 'QUOTE_DOUBLE' as const }]) {
      same_as_package(stringify(doc, options));
    }
    expect(same_as_package(stringify(doc))).toBe('read');
  }, HEAVY_MS);

  it('generated documents written by the package in every style it has, folded at narrow widths', () => {
    let seed = 7;
    const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    const pick = <T,>(list: T[]): T => list[Math.floor(random() * list.length)];
    const words = ['a', 'Line', 'true', 'null', '~', '0x1F', '12', '-3', '1.50', '.inf', 'x:y', 'a: b', '#tag', 'it\'s', '"q"', '[l]', '{m}', '- d', 'é', '🍪', '\\', ' ', '', '\n', '\n\n', 'tail ', '*', '&', '!', '%', '@', '|', '>', '?'];
    const text = () => Array.from({ length: Math.floor(random() * 12) }, () => pick(words)).join(pick([' ', '', '  ', '\n']));
    const value = (depth: number): unknown => {
      const kind = depth > 3 ? Math.floor(random() * 3) : Math.floor(random() * 6);
      if (kind === 0) return text();
      if (kind === 1) return pick([0, -1.5, 1e21, true, null, 12345678901234]);
      if (kind === 2) return pick(['', 'plain words here', 'https://x.example/a?b=c']);
      if (kind === 3) return Array.from({ length: Math.floor(random() * 4) }, () => value(depth + 1));
      return Object.fromEntries(Array.from({ length: Math.floor(random() * 5) }, (_, i) => [pick([text(), `k${i}`, '200', 'x-y'] ), value(depth + 1)]));
    };
    let read = 0;
    for (let n = 0; n < 300; n++) {
      const doc = { root: value(0), more: value(0) };
      const options = pick([{}, { lineWidth: 20, minContentWidth: 0 }, { indent: 3, lineWidth: 30 }, { indentSeq: false }, { defaultStringType: 'QUOTE_SINGLE' as const, lineWidth: 25 }, { defaultStringType: 'QUOTE_DOUBLE' as const, lineWidth: 25 }, { defaultKeyType: 'PLAIN' as const, blockQuote: 'literal' as const }]);
      if (same_as_package(stringify(doc, options)) === 'read') read++;
    }
    // Most of them are within what the quick reader knows.
    expect(read).toBeGreaterThan(150);
  }, HEAVY_MS);

  it.each([
    ['scalars of the core schema', 'a: ~\nb: null\nc: True\nd: 0o17\ne: 0x1f\nf: +12\ng: -.5\nh: 1e3\ni: .inf\nj: .NaN\nk: 1_000\nl: 007\nm: 1.\nn: yes\n'],
    ['comments everywhere', '# head\na: 1 # one\n\n  # indented\nb:\n  # inside\n  - x # ex\n  -   y\n'],
    ['a sequence at its key\'s own indent, and nested ones', 'a:\n- 1\n- - 2\n  - 3\n-\n  k: v\nb: [x, \'y z\', "q\\"", 4]\nc: []\nd: {}\n'],
    ['compact mappings in sequences', 'list:\n  - name: a\n    in: query\n  -   name: b\n      deep:\n        - 1\n'],
    ['literal blocks with their chomping', 'a: |\n  one\n    two\n\n  three\n\n\nb: |-\n  x\n  y\nc: |\n\nd: |  # note\n  # not a comment\n'],
    ['literal blocks in sequences and at the end', 'a:\n  - |\n    one\n  - |-\n    two\nz: |\n  last\n\n'],
    ['quoted keys and escapes', '"a b": 1\n\'c\'\'d\': 2\ne: "\\u00e9\\n\\t\\\\\\/"\nf: \'it\'\'s\'\n'],
    ['integer keys', '200:\n  description: OK\n"404": x\n0: zero\n'],
    ['a document start', '---\na: 1\n'],
    ['URLs and colons without blanks', 'url: http://x.example:8080/a?b=c#d\ntime: 12:30\nref: \'#/components/schemas/A\'\n'],
    ['CRLF line ends', 'a: 1\r\nb:\r\n  - x\r\n'],
    ['plain scalars over several lines', 'a: one\n  two\n\n  three\n\n\n  four [x] -y\nb:\n  - first\n    second\n  - k: v\n      w\nc: last\n  line\n\n'],
    ['quoted scalars ending on an empty line', 'a: \'x\n\n  y\n\n  \'\nb: "x\n  "\n'],
    ['quoted scalars over several lines', 'a: \'one\n  two \'\'q\'\'\n\n  three\'\nb: "x\n   \\ty\n  z"\nc:\n  - "p\n    q" # c\n'],
  ])('%s', (_, text) => {
    expect(same_as_package(text)).toBe('read');
  });

  it.each([
    ['anchors and aliases', 'a: &x 1\nb: *x\n'],
    ['tags', 'a: !!str 1\n'],
    ['folded blocks', 'a: >\n  one\n  two\n'],
    ['keep chomping', 'a: |+\n  one\n\n'],
    ['a plain scalar continued after a comment', 'a: one # c\n  two\n'],
    ['a quoted scalar continued at its key\'s indent', 'a: "one\ntwo"\n'],
    ['an escaped line break', 'a: "one\\\n  two"\n'],
    ['flow mappings with content', 'a: {b: 1}\n'],
    ['nested flow sequences', 'a: [[1]]\n'],
    ['a repeated key (the package reports it)', 'a: 1\na: 2\n'],
    ['tabs', 'a:\t1\n'],
    ['several documents', 'a: 1\n---\nb: 2\n'],
    ['directives', '%YAML 1.2\n---\na: 1\n'],
    ['complex keys', '? a\n: 1\n'],
    ['merge keys', 'a:\n  <<: {}\n'],
    ['keys that read as other values', 'true: 1\n1.5: 2\nnull: 3\n'],
    ['a bare scalar document', 'hello\n'],
    ['an empty text', ''],
    ['bad indentation', 'a:\n    b: 1\n  c: 2\n'],
    ['a mapping inside a value', 'a: b: c\n'],
  ])('leaves %s to the package', (_, text) => {
    expect(read_plain_yaml(text)).toBeUndefined();
  });
});
