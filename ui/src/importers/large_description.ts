// A large OpenAPI 3.1 description in YAML, written the way public ones are
// (tests and the YAML bench only): long markdown descriptions with "---"
// rules, tables and code, PEM blocks, literal and folded block scalars with
// every chomping indicator and an indentation indicator, double-quoted texts
// with escaped line breaks, quoted and explicit keys, anchors and aliases,
// type lists, comments.
// The same size and seed give the same text.

const WORDS = (
  'the resource service keeps every order with its owners history and state a request that names an unknown id ' +
  'answers not found while a stale version answers conflict; pagination follows the cursor of the last page and ' +
  'rate limits apply per token, see the headers of each answer for what is left: retry after the given seconds'
).split(' ');

/** A small deterministic random source. */
export function random_source(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    return state / 4294967296;
  };
}

export class Writer {
  private readonly out: string[] = [];
  size = 0;

  line(indent: number, text: string): void {
    const line = ' '.repeat(indent) + text;
    this.out.push(line);
    this.size += line.length + 1;
  }

  text(): string {
    return this.out.join('\n') + '\n';
  }
}

export function sentence(random: () => number, words: number): string {
  const picked = Array.from({ length: words }, () => WORDS[Math.floor(random() * WORDS.length)]);
  const text = picked.join(' ');
  return text[0].toUpperCase() + text.slice(1) + '.';
}

const PEM = [
  '-----BEGIN PUBLIC KEY-----',
  'MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAu1SU1LfVLPHCozMxH2Mo',
  '4lgOEePzNm0tRgeLezV6ffAt0gunVTLw7onLRnrq0/IzW7yWR7QkrmBL7jTKEn5u',
  '+qKhbwKfBstIs+bMY2Zkp18gnTxKLxoS2tFczGkPLPgizskuemMghRniWaoLcyeh',
  'kd3qqGElvW/VDL5AaWTg0nLVkjRo9z+40RQzuVaE8AkAFmxZzow3x+VJYKdjykkJ',
  '0iT9wCS0DRTXu269V264Vf/3jvredZiKRkgwlL9xNAwxXFg0x/XFw005UWVRIkdg',
  'cKWTjpBP2dPwVZ4WWC+9aGVd+Gyn1o0CLelf4rEjGoXbAAEgAqeGUxrcIlbjXfbc',
  'mwIDAQAB',
  '-----END PUBLIC KEY-----',
];

/** Markdown of several paragraphs: headings, a "---" rule, a table, a list, an indented code block, a PEM key. */
function markdown(random: () => number, n: number): string[] {
  const lines = [`## Resource ${n}`, '', sentence(random, 18), sentence(random, 12), '', '---', ''];
  lines.push('| Field | Meaning |', '|---|---|', '| `id` | the key: never reused |', '| `state` | one of *open*, *closed* |', '');
  lines.push('- first: a list item with a colon', '- second # not a comment', '', '    GET /resources?cursor=abc', '    Accept: application/json', '');
  if (n % 3 === 0) lines.push('Answers are signed with this key:', '', ...PEM, '');
  lines.push('---', '', sentence(random, 20));
  return lines;
}

/** A block scalar under `key` at `indent` with the given header, its lines written one deeper. */
function block(w: Writer, indent: number, key: string, header: string, lines: string[], trailing_blank = 0): void {
  w.line(indent, `${key}: ${header}`);
  for (const line of lines) w.line(line === '' ? 0 : indent + 2, line);
  for (let i = 0; i < trailing_blank; i++) w.line(0, '');
}

const HEADERS = ['|', '|-', '|+', '>', '>-', '>+'];

function folded_paragraphs(random: () => number): string[] {
  return [sentence(random, 8), sentence(random, 9), '', sentence(random, 10), '  an indented line kept as it is', '  and its neighbour', '', sentence(random, 7)];
}

/** A double-quoted text over several lines: escaped line breaks, an escaped blank, an empty line. */
function escaped_text(w: Writer, indent: number, key: string, random: () => number): void {
  w.line(indent, `${key}: "${sentence(random, 6)} See https://docs.example.com/\\`);
  w.line(indent + 2, `errors#retry for the codes.\\n\\`);
  w.line(indent + 2, `\\ Second line with \\"quotes\\" and a tab\\there`);
  w.line(0, '');
  w.line(indent + 2, `after an empty line: \\u00e9\\x41."`);
}

function schema_properties(w: Writer, indent: number, n: number): void {
  w.line(indent, 'properties:');
  w.line(indent + 2, 'id:');
  w.line(indent + 4, 'type: string');
  w.line(indent + 4, 'format: uuid');
  w.line(indent + 2, 'name:');
  w.line(indent + 4, "type: [string, 'null']");
  w.line(indent + 4, `example: name ${n}`);
  w.line(indent + 2, 'active:');
  w.line(indent + 4, 'type:');
  w.line(indent + 6, '- boolean');
  w.line(indent + 6, "- 'null'");
  w.line(indent + 2, '"size in bytes":');
  w.line(indent + 4, 'type: integer');
  w.line(indent + 4, `maximum: ${n * 1024}`);
  w.line(indent + 2, '? x-internal-note');
  w.line(indent + 2, ': type: string');
  w.line(indent + 4, 'description: Written by the back office.');
  w.line(indent + 2, 'tags:');
  w.line(indent + 4, "type: [array, 'null']");
  w.line(indent + 4, 'items: {}');
}

function operation(w: Writer, n: number, random: () => number): void {
  const at = 4;
  w.line(at, 'get:');
  w.line(at + 2, `operationId: getResource${n}`);
  w.line(at + 2, `summary: 'Returns resource ${n}: one of the things this service keeps'`);
  block(w, at + 2, 'description', HEADERS[n % HEADERS.length], markdown(random, n), n % 4);
  w.line(at + 2, `tags: [resources, group-${n % 7}, "it's"]`);
  w.line(at + 2, 'parameters:');
  w.line(at + 4, '- name: id');
  w.line(at + 6, 'in: path');
  w.line(at + 6, 'required: true');
  w.line(at + 6, 'schema:');
  w.line(at + 8, 'type: string');
  w.line(at + 8, 'format: uuid');
  w.line(at + 4, '- name: expand # what to add');
  w.line(at + 6, 'in: query');
  w.line(at + 6, 'description: >');
  for (const line of folded_paragraphs(random)) w.line(line === '' ? 0 : at + 8, line);
  w.line(at + 6, 'schema:');
  w.line(at + 8, "type: [array, 'null']");
  w.line(at + 8, 'items:');
  w.line(at + 10, 'enum: [owners, history, ~, 12, 1.5, true]');
  w.line(at + 2, 'responses:');
  w.line(at + 4, "'200':");
  escaped_text(w, at + 6, 'description', random);
  w.line(at + 6, 'content:');
  w.line(at + 8, 'application/json:');
  w.line(at + 10, 'schema:');
  w.line(at + 12, `$ref: '#/components/schemas/Resource${n}'`);
  // One shared answer, as hand-written descriptions anchor it (the yaml package takes 100 aliases of a node).
  if (n === 1 || n > 100) {
    w.line(at + 4, n === 1 ? '"404": &not_found' : '"404":');
    w.line(at + 6, 'description: &not_found_text Not found');
    w.line(at + 6, 'headers:');
    w.line(at + 8, 'X-Request-Id: {}');
  } else {
    w.line(at + 4, n % 2 === 0 ? '"404": *not_found' : '"404": *not_found # the same answer');
  }
  if (n > 1 && n <= 100) w.line(at + 4, "'410': *not_found_text");
  w.line(at + 4, 'default:');
  block(w, at + 6, 'description', n % 2 === 0 ? '|2' : '>2-', ['  starts with blanks', 'then not', '', sentence(random, 5)]);
  w.line(at, 'post:');
  w.line(at + 2, `operationId: createResource${n}`);
  w.line(at + 2, 'requestBody:');
  w.line(at + 4, 'required: true');
  w.line(at + 4, 'content:');
  w.line(at + 6, 'application/json:');
  w.line(at + 8, 'schema:');
  w.line(at + 10, "type: [array, 'null']");
  w.line(at + 10, 'items:');
  w.line(at + 12, `$ref: '#/components/schemas/Resource${n}'`);
  if (n % 2 === 0) {
    w.line(at + 8, 'example:');
    w.line(at + 10, `- name: "first ${n}"`);
    w.line(at + 12, 'note: plain text that runs');
    w.line(at + 14, 'over two lines');
  }
  w.line(at + 2, 'responses:');
  w.line(at + 4, '201:');
  w.line(at + 6, "description: 'Created; the ''Location'' header names it'");
}

function schema(w: Writer, n: number, random: () => number): void {
  w.line(4, `Resource${n}:`);
  w.line(6, 'type: object');
  w.line(6, 'required: [id, name]');
  block(w, 6, 'description', HEADERS[(n + 3) % HEADERS.length], [sentence(random, 14), '', '---', '', ...(n % 5 === 0 ? PEM : []), sentence(random, 6)], (n + 1) % 3);
  schema_properties(w, 6, n);
}

/** A description of about `size` characters. */
export function large_description(size: number, seed = 1): string {
  const random = random_source(seed);
  const w = new Writer();
  w.line(0, '# Generated description: the shapes public API descriptions hold.');
  w.line(0, 'openapi: 3.1.0');
  w.line(0, 'info:');
  w.line(2, 'title: Resource Service');
  w.line(2, 'version: 2024-06-01');
  block(w, 2, 'description', '|', markdown(random, 0));
  w.line(2, 'license:');
  w.line(4, 'name: Apache 2.0');
  w.line(4, 'url: "https://www.apache.org/licenses/\\');
  w.line(6, 'LICENSE-2.0.html"');
  w.line(0, 'servers:');
  w.line(2, '- url: https://api.example.com/v1');
  w.line(4, 'description: >-');
  w.line(6, 'Production: the one clients use.');
  const paths: Writer[] = [];
  const schemas: Writer[] = [];
  let total = w.size;
  for (let n = 1; total < size; n++) {
    const p = new Writer();
    p.line(2, `/resources${n}/{id}:`);
    operation(p, n, random);
    const s = new Writer();
    schema(s, n, random);
    paths.push(p);
    schemas.push(s);
    total += p.size + s.size;
  }
  return [
    w.text(),
    'paths:\n',
    ...paths.map((p) => p.text()),
    'components:\n  schemas:\n',
    ...schemas.map((s) => s.text()),
    '  securitySchemes:\n    signed:\n      type: http\n      scheme: bearer\n',
  ].join('');
}
