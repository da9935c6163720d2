/// <reference types="node" />
import { readdirSync } from 'node:fs';
import { parse, stringify } from 'yaml';
import { describe, expect, it } from 'vitest';
import { HEAVY_MS, now_and_then_a_turn } from '../test_limits';
import { FIXTURES, fixture } from './fixtures';
import { asana_like, docker_like, galaxy_like } from './description_styles';
import { large_description } from './large_description';
import { read_plain_yaml } from './yaml_fast';

/** What the quick reader makes of a text is what the package makes of it, or it leaves the text to the package. */
function same_as_package(text: string): 'read' | 'left' {
  const quick = read_plain_yaml(text);
  if (quick === undefined) return 'left';
  expect(quick).toStrictEqual(parse(text));
  return 'read';
}

/** Random texts of the shapes descriptions hold, written line by line (some of them not YAML at all). */
function random_texts(seed: number, count: number): string[] {
  let state = seed;
  const random = () => (state = (Math.imul(state, 1103515245) + 12345) >>> 0) / 4294967296;
  const pick = <T,>(list: T[]): T => list[Math.floor(random() * list.length)];
  const below = (n: number) => Math.floor(random() * n);
  const words = ['word', '---', '- item', '-----BEGIN KEY-----', '# hash', 'a: b', 'x', '"q"', "it's", '\\', '|', '>', '  ', '', 'tail ', '--- x', '...', 'é'];
  let serial = 0;
  const block = (indent: number, lines: string[]) => {
    let header = pick(['|', '>']) + pick(['', '', '-', '+']);
    if (random() < 0.2) header = random() < 0.5 ? header + String(1 + below(3)) : header[0] + String(1 + below(3)) + header.slice(1);
    lines[lines.length - 1] += ' ' + header + (random() < 0.1 ? '  # c' : '');
    const base = indent + 1 + below(3);
    for (let n = below(6); n > 0; n--) {
      if (random() < 0.2) lines.push(' '.repeat(below(base + 3)));
      else lines.push(' '.repeat(base + (random() < 0.25 ? below(3) : 0)) + Array.from({ length: 1 + below(3) }, () => pick(words)).join(pick([' ', ''])).trim());
    }
  };
  const double_quoted = (indent: number, lines: string[]) => {
    const parts = ['a', 'b c', '\\n', '\\t', '\\ ', '\\"', '\\\\', '\\u00e9', '\\x41', ' ', '---', '- x', '#x'];
    const out = ['"' + Array.from({ length: below(3) }, () => pick(parts)).join('')];
    for (let n = below(4); n > 0; n--) {
      if (random() < 0.3) out[out.length - 1] += '\\';
      else if (random() < 0.2) out[out.length - 1] += '  ';
      out.push(random() < 0.2 ? ' '.repeat(below(3)) : ' '.repeat(indent + 1 + below(3)) + Array.from({ length: 1 + below(3) }, () => pick(parts)).join(''));
    }
    out[out.length - 1] += '"';
    lines[lines.length - 1] += ' ' + out[0];
    lines.push(...out.slice(1));
  };
  const single_quoted = (indent: number, lines: string[]) => {
    const parts = ['a', "''", 'b c', '---', '- x', ' ', '#x', '\\'];
    const out = ["'" + pick(parts)];
    for (let n = below(4); n > 0; n--) out.push(random() < 0.2 ? '' : ' '.repeat(indent + 1 + below(2)) + pick(parts) + pick(['', ' ']));
    out[out.length - 1] += "'";
    lines[lines.length - 1] += ' ' + out[0];
    lines.push(...out.slice(1));
  };
  const plain = (indent: number, lines: string[]) => {
    lines[lines.length - 1] += ' ' + pick(['word', 'two words', 'x-y', '12', 'true', '~', 'http://a.b/c#d', '-----BEGIN-----', '--x']);
    for (let n = below(3); n > 0; n--) lines.push(random() < 0.3 ? '' : ' '.repeat(indent + 1 + below(2)) + pick(['more', '---', '-----END-----', 'and more', '--- x', '-x']));
  };
  let anchors = 0;
  const value = (indent: number, depth: number, lines: string[]): void => {
    if (random() < 0.1) {
      lines[lines.length - 1] += ` *a${below(anchors + 1)}` + pick(['', ' # c']);
      return;
    }
    if (random() < 0.15) lines[lines.length - 1] += ` &a${anchors++}`;
    const r = random();
    if (depth < 3 && r < 0.2) mapping(indent + 2, depth + 1, lines);
    else if (depth < 3 && r < 0.3) sequence(indent + 2, depth + 1, lines);
    else if (r < 0.55) block(indent, lines);
    else if (r < 0.7) double_quoted(indent, lines);
    else if (r < 0.8) single_quoted(indent, lines);
    else plain(indent, lines);
  };
  const mapping = (indent: number, depth: number, lines: string[]): void => {
    for (let n = 1 + below(4); n > 0; n--) {
      const key = pick(['k', '"q k', "'s", '2', 'true', 'x-y', '$ref', '/p/{id}', 'k ', '?e', '?"f g', '?12']);
      const name = key.replace(/^\?/, '') + serial++ + (key.includes('"') ? '"' : key.includes("'") ? "'" : '');
      if (key.startsWith('?')) lines.push(' '.repeat(indent) + '? ' + name, ' '.repeat(indent) + ':');
      else lines.push(' '.repeat(indent) + name + ':');
      value(indent, depth, lines);
    }
  };
  const sequence = (indent: number, depth: number, lines: string[]): void => {
    for (let n = 1 + below(3); n > 0; n--) {
      lines.push(' '.repeat(indent) + '-');
      value(indent, depth, lines);
    }
  };
  return Array.from({ length: count }, () => {
    const lines: string[] = [];
    anchors = 0;
    mapping(0, 0, lines);
    return lines.join('\n') + pick(['\n', '', '\n\n']);
  });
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
  ])(
    'the fixtures with %s',
    async (_, change) => {
      for (const name of readdirSync(FIXTURES).filter((f) => /\.ya?ml$/.test(f))) {
        await now_and_then_a_turn();
        same_as_package(change(fixture(name)));
      }
    },
    HEAVY_MS,
  );

  it.each([1, 2, 3])(
    'a large description shaped like public ones (markdown, PEM, every block scalar, escaped breaks, explicit keys, aliases), seed %i, read here',
    (seed) => {
      const text = large_description(400_000, seed);
      expect(text).toMatch(/^ +-{5}BEGIN PUBLIC KEY-{5}$/m);
      expect(text).toMatch(/^ +---$/m);
      expect(text).toMatch(/: >\+$/m);
      expect(text).toMatch(/\\$/m);
      expect(text).toMatch(/: \*not_found$/m);
      expect(same_as_package(text)).toBe('read');
    },
    HEAVY_MS,
  );

  it.each([
    // Texts on the line after their key (Asana's line 4495), flow lists and mappings inline, nested and on the next line (Docker's line 531).
    ["Asana's", () => asana_like(600_000), [/^ +description:\n +[A-Z]/m, /^ +code: >-\n/m, /^ +200:$/m]],
    ["Docker's engine API", () => docker_like(300_000), [/^ +example:\n +\[\["noexec"\]\]$/m, /: \{"80\/tcp": \{\}/m, /^ +- \["gpu"/m]],
    ["Scalar's Galaxy", () => galaxy_like(), [/^ +description:\n +Some endpoints/m, /^ +- \{\}$/m, /^ +read:account: read/m]],
  ] as const)(
    'a description written in the style of %s, read here',
    (_, make, shapes) => {
      const text = make();
      for (const shape of shapes) expect(text).toMatch(shape);
      expect(same_as_package(text)).toBe('read');
    },
    HEAVY_MS,
  );

  it(
    'random flow collections, inline and on the line after their key: read as the package reads them, or left where it fails',
    async () => {
      let state = 20_261_217;
      const random = () => (state = (Math.imul(state, 1103515245) + 12345) >>> 0) / 4294967296;
      const pick = <T,>(list: readonly T[]): T => list[Math.floor(random() * list.length)];
      const scalars = ['a', 'b c', '"q"', "'s'", '"x\\"y"', "'it''s'", '12', '-1', '-x', 'true', '~', 'http://h/p', 'k:v', 'a#b', '', ' ', '#c', ':', '&x', '*x', '"', '-'];
      const flow = (depth: number): string => {
        if (depth > 2 || random() < 0.4) return pick(scalars);
        const breaks = () => pick(['', '', ' ', '\n    ', '\n  ', '\n', '\n\n    ']);
        const n = Math.floor(random() * 4);
        if (random() < 0.5) return '[' + Array.from({ length: n }, () => breaks() + flow(depth + 1)).join(pick([',', ', ', ' ,'])) + pick(['', ',', ' ']) + breaks() + ']';
        return '{' + Array.from({ length: n }, (_, i) => breaks() + pick([`k${i}`, `"k${i}"`, `k${i % 2}`, '', `'k${i}'`]) + pick([': ', ':', ' : ', ':\n    ']) + flow(depth + 1)).join(pick([',', ', '])) + pick(['', ',']) + breaks() + '}';
      };
      let read = 0;
      for (let n = 0; n < 3000; n++) {
        await now_and_then_a_turn();
        const text = 'top:\n  key:' + pick([' ', '\n    ']) + flow(0) + pick(['', ' # c', ' x', ']']) + '\n  next: 1\n';
        const quick = read_plain_yaml(text);
        let expected: unknown;
        try {
          expected = parse(text);
        } catch {
          expect(quick, text).toBeUndefined();
          continue;
        }
        if (quick === undefined) continue;
        expect(quick, text).toStrictEqual(expected);
        read++;
      }
      expect(read).toBeGreaterThan(500);
    },
    HEAVY_MS,
  );

  it('a large generated description, and the same document written by the package in other styles', async () => {
    const paths: Record<string, unknown> = {};
    for (let i = 0; i < 300; i++) {
      paths[`/res${i}/{id}`] = {
        get: { operationId: `get${i}`, tags: ['a', "it's"], description: `Line one\nline "two" #${i}\n`, parameters: [{ name: 'id', in: 'path', required: true, schema: { type: 'string', enum: [null, 1.5, -3, 'yes', '0x1F', true] } }] },
      };
    }
    const doc = { openapi: '3.0.3', info: { title: 'T: a # b', version: '1.0', empty: {}, list: [], nothing: null }, paths };
    for (const options of [{}, { indentSeq: false }, { indent: 4 }, { defaultStringType: 'QUOTE_SINGLE' as const }, { defaultStringType: 'QUOTE_DOUBLE' as const }]) {
      await now_and_then_a_turn();
      same_as_package(stringify(doc, options));
    }
    expect(same_as_package(stringify(doc))).toBe('read');
  }, HEAVY_MS);

  it(
    'random texts of block scalars, quoted and plain scalars over several lines, explicit keys and aliases: read as the package reads them, or left where it fails',
    async () => {
      let read = 0;
      for (const text of random_texts(20_260_611, 3000)) {
        await now_and_then_a_turn();
        const quick = read_plain_yaml(text);
        let expected: unknown;
        try {
          expected = parse(text);
        } catch {
          expect(quick, text).toBeUndefined();
          continue;
        }
        if (quick === undefined) continue;
        expect(quick, text).toStrictEqual(expected);
        read++;
      }
      expect(read).toBeGreaterThan(800);
    },
    HEAVY_MS,
  );

  it('generated documents written by the package in every style it has, folded at narrow widths', async () => {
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
      await now_and_then_a_turn();
      const doc = { root: value(0), more: value(0) };
      const options = pick([{}, { lineWidth: 20, minContentWidth: 0 }, { indent: 3, lineWidth: 30 }, { indentSeq: false }, { defaultStringType: 'QUOTE_SINGLE' as const, lineWidth: 25 }, { defaultStringType: 'QUOTE_DOUBLE' as const, lineWidth: 25 }, { defaultKeyType: 'PLAIN' as const, blockQuote: 'literal' as const }, { blockQuote: 'folded' as const, lineWidth: 24, minContentWidth: 0 }, { blockQuote: 'folded' as const, indent: 4 }]);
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
    ['folded blocks with every chomping indicator', 'a: >\n  one\n  two\n\n  three\n\n\nb: >-\n  x\n  y\nc: >+\n  kept\n\n\nd: >\n\ne: x\n'],
    ['folded blocks with more-indented lines and empty lines around them', 'a: >\n  one\n    code\n    more\n\n  two\n\n    deep\n  three\n'],
    ['keep chomping, at the end and before a key', 'a: |+\n  one\n\n\nb: |+\n  two\n\nc: |+\nd: |+\n\ne: |+\n  last\n\n'],
    ['keep chomping on the last line', 'a: |+\n'],
    ['keep chomping before the end of the text', 'a: |+\n  x\n'],
    ['indentation indicators', 'a: |2\n    two deeper\n  base\nb: >1-\n   x\n  y\nc:\n  - |-2\n     z\n'],
    ['block scalars holding dashes, markdown rules and PEM lines', 'a: |\n  ---\n  text\n  -----BEGIN PUBLIC KEY-----\n  MCowBQYDK2VwAyEA\n  -----END PUBLIC KEY-----\n  - item\n  --- not a marker\nb: >-\n  ---\n\n  | a | b |\n  |---|---|\n'],
    ['markdown rules in plain and quoted scalars over several lines', "a: one\n  ---\n  two\nb: 'x\n  ---\n  -----BEGIN-----'\nc: \"y\n  ---\"\n"],
    ['escaped line breaks and escaped blanks in double quotes', 'a: "one\\\n  two"\nb: "x \\\n  \\ y\\n\\\n\n  z"\nc: "tail   \n  next\\t\\x41\\u00e9\\U0001F36A\\_\\N"\n'],
    ['explicit keys', "? a\n: 1\n? 'b c'\n: - x\n  - y\n? \"d\"\n: e: 1\n  f: 2\n? g\n:\n  h: 3\n"],
    ['keys that read as other values', 'true: 1\n1.5: 2\n~: 4\n0x1F: 5\n-7: 6\n1e3: 7\n.inf: 8\n007: 9\n'],
    ['anchors and aliases of scalars, mappings and sequences', 'a: &x 1\nb: *x\nm: &m # shared\n  k: v\nn: *m\ns: &s\n- 1\nt:\n  - *s\n  - *m # c\nl: &l |\n  text\nq: &q "one\n  two"\nr: [*l]\ne: &e\nf: *e\n'.replace('r: [*l]\n', 'r: *l\nr2: *q\n')],
    ['an anchor given again names the later node', 'a: &x 1\nb: &x 2\nc: *x\nd:\n  - &y\n    k: 1\n  - *y\n'],
    ['blanks between a key and its colon', 'a  : 1\n"b" : 2\n'],
    ['every escape of double quotes', 'a: "\\0\\a\\b\\e\\f\\n\\r\\t\\v\\ \\"\\/\\\\"\n'],
    ['quoted scalars over several lines', 'a: \'one\n  two \'\'q\'\'\n\n  three\'\nb: "x\n   \\ty\n  z"\nc:\n  - "p\n    q" # c\n'],
    ['flow mappings with content', 'a: {b: 1}\n'],
    ['nested flow sequences', 'a: [[1]]\n'],
    ['flow collections nested, JSON-like and with trailing commas', 'a: {"80/tcp": {}, "443/tcp": {}}\nb: [{c: 1, d: [x, y]}, {e: "f"}]\nc: {"g":"h","i":[1,2]}\nd: [1, 2, ]\ne: [http://x.example/a, read:account, it\'s, -1, -x, .5, ~]\n'],
    ['flow collections over several lines', 'a:\n  b: [1,\n    2]\n  c: [\n    "x",\n\n    \'y\'\n  ]\n  d: {e: 1\n    , f: [2,\n     3]}\nz: 1\n'],
    ['plain scalars on the line after their key or dash', 'a:\n  Some endpoints are public, but some require\n  authentication.\nb:\n  desc:\n    one two\n   three\n  x: 1\nc:\n  -\n    one\n    two\n'],
    ['a flow sequence over thousands of lines', 'a:\n  enum: [\n' + '    "value",\n'.repeat(20_000) + '    last]\nb: 1\n'],
    ['a document end marker', 'a: |\n  x\n...\n'],
    ['a description ending with its end marker after its start', '---\nopenapi: 3.0.3\ninfo:\n  title: Shop\n  version: "1"\npaths: {}\n...\n'],
    ['an end marker with a comment, then blank and comment lines, CRLF line ends', 'a: >-\r\n  one\r\n  two\r\n... # end\r\n\r\n# after\r\n'],
    ['an end marker as the very last characters', 'a:\n  - x\n...'],
    ['quoted scalars and flow collections on the line after their key', 'a:\n  "q\n  r"\nb:\n  [["noexec"]]\nc:\n  {d: 1,\n  e: 2}\nd:\n  # gpu AND nvidia\n  - ["gpu", "nvidia"]\n  - {}\n'],
  ])('%s', (_, text) => {
    expect(same_as_package(text)).toBe('read');
  });

  it.each([
    ['an alias before its anchor', 'b: *x\na: &x 1\n'],
    ['an alias inside its own anchor', 'a: &x\n  b: *x\n'],
    ['an alias as a key', 'a: &x 1\n*x : 2\n'],
    ['an anchored key', '&x a: 1\n'],
    ['an alias of an anchored node that holds aliases', 'a: &x 1\nb: &y\n  - *x\nc: *y\n'],
    ['more aliases than the package takes', 'a: &x 1\nl:\n' + '  - *x\n'.repeat(101)],
    ['an alias with a value after it', 'a: &x 1\nb: *x\n  more\n'],
    ['tags', 'a: !!str 1\n'],
    ['a plain scalar continued after a comment', 'a: one # c\n  two\n'],
    ['a quoted scalar continued at its key\'s indent', 'a: "one\ntwo"\n'],
    ['a flow mapping with an empty value', 'a: {b: 1, c: }\n'],
    ['a flow mapping key without a value', 'a: {b, c}\n'],
    ['a pair inside a flow sequence', 'a: [b: c]\n'],
    ['a comment inside a flow collection', 'a: [b # c\n  , d]\n'],
    ['a plain scalar over lines in a flow collection', 'a: [b,\n  c\n  d]\n'],
    ['a quoted scalar over lines in a flow collection', 'a: ["b\n  c"]\n'],
    ['anchors and tags in a flow collection', 'a: [&x 1, *x, !!str 2]\n'],
    ['a flow collection continued at its key\'s indent', 'a:\n  b: [1,\n  2]\n'],
    ['a flow collection on the line after its key, continued at the key\'s indent', 'a:\n  b:\n    [1,\n  2]\n'],
    ['a repeated key in a flow mapping', 'a: {b: 1, b: 2}\n'],
    ['a block scalar on the line after its key', 'a:\n  |\n    x\n'],
    ['a plain scalar on the line after its key continued at the key\'s indent', 'a:\n  b:\n    one\n  two\n'],
    ['a repeated key (the package reports it)', 'a: 1\na: 2\n'],
    ['tabs', 'a:\t1\n'],
    ['several documents', 'a: 1\n---\nb: 2\n'],
    ['a document end marker before more', 'a: 1\n...\nb: 2\n'],
    ['a document end marker before another document', 'a: 1\n...\n---\nb: 2\n'],
    ['a document end marker in the middle of a mapping', 'a: 1\n...\n# c\n  b: 2\n'],
    ['an explicit key over several lines', '? |\n  a\n: 1\n'],
    ['a block scalar whose leading empty line is deeper than its text', 'a: |\n      \n    x\n'],
    ['an invalid escape', 'a: "\\q"\n'],
    ['directives', '%YAML 1.2\n---\na: 1\n'],
    ['merge keys', 'a:\n  <<: {}\n'],
    ['a bare scalar document', 'hello\n'],
    ['an empty text', ''],
    ['bad indentation', 'a:\n    b: 1\n  c: 2\n'],
    ['a mapping inside a value', 'a: b: c\n'],
  ])('leaves %s to the package', (_, text) => {
    expect(read_plain_yaml(text)).toBeUndefined();
  });
});
