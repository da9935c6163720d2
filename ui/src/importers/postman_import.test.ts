/// <reference types="node" />
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Collection, Folder, SavedRequest } from '../workspace/document';
import { FIXTURES, fixture } from './fixtures';
import { run_request_spec } from '../runner/run_prepare';
import { code_targets, generate_snippet, snippet_source } from './codegen';
import { draft_from_editor, load_editor } from '../request/editor_model';
import { inherited_auth } from '../workspace/tree';
import { is_secret_variable_name } from '../request/secret_headers';
import { NOT_POSTMAN_COLLECTION, NOT_POSTMAN_ENVIRONMENT, POSTMAN_V1, import_postman_collection, import_postman_environment, is_postman_v1, postman_url } from './postman_import';

function collection_of(text: string) {
  const r = import_postman_collection(text);
  if (!r.ok) throw new Error(r.error);
  return r.value;
}

/** One request item in a collection, imported. */
function one(request: unknown, extra: Record<string, unknown> = {}) {
  const r = collection_of(JSON.stringify({ info: { name: 'C' }, item: [{ name: 'N', request, ...extra }] }));
  return { req: r.collections[0].requests[0], secrets: r.secretsFound };
}

const header = (spec: Record<string, unknown>, name: string) => (spec.headers as [string, string][]).filter(([n]) => n.toLowerCase() === name.toLowerCase()).map(([, v]) => v);

/** The tree without its fresh ids. */
function shape(c: Collection | Folder): unknown {
  const req = ({ id: _, ...rest }: SavedRequest) => rest;
  return { name: c.name, requests: c.requests.map(req), folders: (c.folders ?? []).map(shape) };
}

describe('Postman collections from Postman\'s own files', () => {
  const v21 = collection_of(fixture('postman-v2.1.collection.json'));
  const v20 = collection_of(fixture('postman-v2.0.collection.json'));
  const c = v21.collections[0];

  it('reads the tree, the counts and the literal credentials left out', () => {
    expect(c.name).toBe('Shop API');
    expect(v21.requestCount).toBe(5);
    expect(c.folders?.map((f) => [f.name, f.bearer, f.variables])).toEqual([['Users', '{{userToken}}', []]]);
    expect(v21.secretsFound).toEqual([
      'Create user: basic auth with a literal password',
      'Login form: hardcoded "Cookie" header',
      'Search (GraphQL): bearer auth with a literal token',
    ]);
  });

  it('reads version 2.0 (auth as objects) as version 2.1', () => {
    expect(v20.secretsFound).toEqual(v21.secretsFound);
    const users = (x: Collection) => shape(x.folders![0]) as { requests: unknown[] };
    expect(users(v20.collections[0]).requests).toEqual(users(c).requests);
  });

  it('takes the query into params, the test script\'s captures and a placeholder header', () => {
    const list = c.folders![0].requests[0];
    expect(list.url).toBe('{{baseUrl}}/users');
    expect(list.params).toEqual([
      ['page', '{{page}}'],
      ['limit', '20'],
    ]);
    expect(list.headers).toEqual([
      ['Accept', 'application/json'],
      ['Authorization', '{{auth}}'],
    ]);
    expect(list.captures).toEqual([{ var: 'firstUser', source: 'json', path: 'users[0].id' }]);
  });

  it('reads urlencoded, form-data, GraphQL and raw JSON bodies', () => {
    const [login, upload, search] = c.requests;
    expect([login.body, login.body_type, login.headers]).toEqual(['user=ada%20lovelace&remember=yes%26no', 'form', [['Content-Type', 'application/x-www-form-urlencoded']]]);
    expect([upload.body, upload.body_type, upload.parts]).toEqual([
      null,
      'multipart',
      [
        { name: 'caption', kind: 'text', value: 'me', content_type: null },
        { name: 'file', kind: 'file', file_path: null, content_type: null },
      ],
    ]);
    expect(upload.headers).toEqual([['X-Shop-Key', '{{shopKey}}']]);
    expect(upload.url).toBe('{{baseUrl}}/users/1/avatar');
    expect([JSON.parse(search.body!), search.body_type, search.bearer]).toEqual([{ query: 'query ($q: String) { search(q: $q) { id } }', variables: { q: 'shoes' } }, 'graphql', null]);
    const create = c.folders![0].requests[1];
    expect([create.body, create.body_type, create.basic_auth]).toEqual(['{\n  "name": "Ada"\n}', 'json', null]);
  });
});

describe('Postman collections go out as Postman sends them', () => {
  const stored = collection_of(fixture('postman-stored.collection.json')).collections[0];
  const [search, sign_in] = stored.requests;
  /** The URL and body a run of the imported request puts on the wire. */
  const sent = (r: SavedRequest) => {
    const spec = run_request_spec(r, stored, [], { globals: [], envVars: [['baseUrl', 'https://x'], ['page', '2'], ['user', 'ada'], ['pass', 'pq']], environmentId: null, row: [], captured: [], defaults: { app: null, environment: null } });
    return [spec.url, spec.body];
  };

  it('keeps a query with encoded values and keys without a value as it is stored', () => {
    expect([search.url, search.params]).toEqual(['{{baseUrl}}/search?q=%F0%9F%8D%AA&foo1&foo2&plus=a+b', [['page', '{{page}}']]]);
    expect(sent(search)).toEqual(['https://x/search?q=%F0%9F%8D%AA&foo1&foo2&plus=a+b&page=2', null]);
  });

  it.each([
    ['plain values become params', [{ key: 'a', value: '1' }, { key: 'p', value: '{{p}}' }], 'https://x/s', [['a', '1'], ['p', '{{p}}']]],
    ['encoded values become params decoded, and go out encoded once', [{ key: 'q', value: '%F0%9F%8D%AA' }, { key: 'b', value: 'x y' }], 'https://x/s', [['q', '🍪'], ['b', 'x y']]],
    ['a key without a value stays in the URL, the entries after it become params', [{ key: 'flag', value: null }, { key: 'a', value: 'x y' }], 'https://x/s?flag', [['a', 'x y']]],
    ['an entry that does not fit keeps the ones before it in the URL, in their order', [{ key: 'a', value: '1' }, { key: 'plus', value: 'a+b' }, { key: 'b', value: '2' }], 'https://x/s?a=1&plus=a+b', [['b', '2']]],
    ['an escaped "/" goes out escaped, so it stays in the URL', [{ key: 'path', value: 'a%2Fb' }], 'https://x/s?path=a%2Fb', []],
    ['an escape that is not UTF-8 keeps it as sent', [{ key: 'raw', value: '%FF' }], 'https://x/s?raw=%FF', []],
    ['what a URL cannot hold is encoded in a query kept as sent', [{ key: 'e', value: '🍪 a&b' }, { key: 'k=1', value: null }, { key: 'p', value: '{{a b}}+%2F' }], 'https://x/s?e=%F0%9F%8D%AA%20a%26b&k%3D1&p={{a b}}+%2F', []],
    ['disabled entries are not sent', [{ key: 'off', value: null, disabled: true }, { key: 'a', value: '1' }], 'https://x/s', [['a', '1']]],
  ])('query: %s', (_, query, url, params) => {
    const { req } = one({ method: 'GET', url: { raw: 'https://x/s?whatever', query } });
    expect([req.url, req.params]).toEqual([url, params]);
  });

  it('encodes form fields as the editor does, keeping placeholders whole', () => {
    expect([sign_in.body, sign_in.body_type]).toEqual(['username={{user}}&pass%20word={{pass}}%26x', 'form']);
    expect(sent(sign_in)).toEqual(['https://x/login', 'username=ada&pass%20word=pq%26x']);
  });

  it('refuses a collection in format version 1, naming it and how to convert it', () => {
    const v1 = fixture('postman-v1.collection.json');
    expect(is_postman_v1(JSON.parse(v1))).toBe(true);
    expect(import_postman_collection(v1)).toEqual({ ok: false, error: POSTMAN_V1 });
    expect(POSTMAN_V1).toMatch(/version 1.*Collection v2\.1/);
  });
});

describe('Postman collection-level settings and body switches, as Postman exports them', () => {
  const imported = collection_of(fixture('postman-collection-level.collection.json'));
  const c = imported.collections[0];
  const [search, note, track, ping, login, upload] = c.requests;
  const run_scope = { globals: [], envVars: [], environmentId: null, row: [], captured: [], defaults: { app: null, environment: null } };
  const sent = (r: SavedRequest) => run_request_spec(r, c, [], run_scope);

  it('takes the collection\'s variables and its placeholder bearer, so its requests send', () => {
    expect(c.variables).toEqual([
      ['base', 'https://orders.example.com/v2'],
      ['msg', 'x&y=z\\w v'],
      ['user name', 'Ada Lovelace'],
      ['unused', ''],
    ]);
    expect([c.bearer, imported.secretsFound, imported.requestCount]).toEqual(['{{accessToken}}', [], 46]);
    const order = sent(c.folders![0].requests[3]);
    expect(order.url).toBe('https://orders.example.com/v2/orders/3');
    expect(header(order, 'Authorization')).toEqual(['Bearer {{accessToken}}']);
  });

  it('the collection variables of Postman\'s own export are kept too', () => {
    expect(collection_of(fixture('postman-v2.1.collection.json')).collections[0].variables).toEqual([['baseUrl', 'https://shop.example.com']]);
  });

  it.each([
    ['a literal bearer is left out and counted', { type: 'bearer', bearer: [{ key: 'token', value: 'sk_live_51Hq' }] }, [null, null], ['collection: bearer auth with a literal token']],
    ['a placeholder basic pair is kept', { type: 'basic', basic: { username: '{{u}}', password: '{{p}}' } }, [null, { username: '{{u}}', password: '{{p}}' }], []],
    ['a literal basic password is left out and counted', { type: 'basic', basic: [{ key: 'username', value: 'ada' }, { key: 'password', value: 'pw' }] }, [null, null], ['collection: basic auth with a literal password']],
    ['no auth', { type: 'noauth' }, [null, null], []],
  ])('collection auth: %s', (_, auth, kept, secrets) => {
    const r = collection_of(JSON.stringify({ info: { name: 'C' }, auth, item: [{ name: 'N', request: { method: 'GET', url: 'https://x' } }] }));
    expect([r.collections[0].bearer ?? null, r.collections[0].basic_auth ?? null]).toEqual(kept);
    expect(r.secretsFound).toEqual(secrets);
  });

  it('a stored query holding "/" becomes params and goes out as stored: "/" unescaped', () => {
    expect([search.url, search.params]).toEqual(['{{base}}/search', [['Content-Type', 'text/html'], ['next', '/orders/7'], ['q', 'a b']]]);
    expect(sent(search).url).toBe('https://orders.example.com/v2/search?Content-Type=text/html&next=/orders/7&q=a%20b');
  });

  it('keeps every placeholder whole in urlencoded rows, so dynamic variables resolve at send', () => {
    expect(track.body).toBe('id={{$guid}}&ts={{$timestamp}}&n={{user name}}&note=50%25%20off%20{{$randomWord}}');
    const body = String(sent(track).body);
    expect(body).toMatch(/^id=[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}&ts=\d{10,}&n=\{\{user name\}\}&note=50%25%20off%20[a-z]+$/);
  });

  it('sends a substituted form value as one field', () => {
    expect(note.body).toBe('a={{msg}}&kind=memo');
    expect(sent(note).body).toBe('a=x%26y%3Dz%5Cw%20v&kind=memo');
  });

  it('a body switched off sends nothing and sets no Content-Type', () => {
    for (const r of [ping, login]) {
      expect([r.body, r.body_type, r.headers]).toEqual([null, 'none', []]);
      const spec = sent(r);
      expect([spec.body, header(spec, 'Content-Type')]).toEqual([null, []]);
    }
  });

  it('a file part arrives without its file, and a run refuses to send the form without it', () => {
    expect(upload.parts).toEqual([
      { name: 'caption', kind: 'text', value: 'April', content_type: null },
      { name: 'receipt', kind: 'file', file_path: null, content_type: null },
    ]);
    expect(() => sent(upload)).toThrow(/"receipt" is a file part/);
  });
});

describe('Postman collection rules', () => {
  it.each([
    ['a text', 'https://x/a', 'https://x/a'],
    ['raw wins', { raw: 'r', host: ['h'] }, 'r'],
    ['host list and path list', { host: ['api', 'example', 'com'], path: ['v1', 'users'] }, 'https://api.example.com/v1/users'],
    ['a protocol', { protocol: 'http', host: 'h', path: 'p' }, 'http://h/p'],
    ['no host: the path alone', { path: ['a', 'b'] }, 'a/b'],
    ['a port, a query (disabled entries out, a key without value bare), user information', { protocol: 'http', host: ['127', '0', '0', '1'], port: '18601', path: ['echo', 'no-raw'], query: [{ key: 'a', value: '1' }, { key: 'b', value: '2', disabled: true }, { key: 'flag', value: null }], auth: { user: 'adm', password: '{{pw}}' } }, 'http://adm:{{pw}}@127.0.0.1:18601/echo/no-raw?a=1&flag'],
    ['a protocol written with its colon, a path with its slash', { protocol: 'https:', host: '{{host}}', port: 8443, path: '/v1' }, 'https://{{host}}:8443/v1'],
    ['nothing', 42, ''],
  ])('postman_url: %s', (_, url, text) => expect(postman_url(url)).toBe(text));

  it.each([
    ['an empty Cookie is imported', [{ key: 'Cookie', value: '' }], [['Cookie', '']], []],
    ['a literal Cookie is left out', [{ key: 'cookie', value: 'a=1' }], [], ['N: hardcoded "cookie" header']],
    ['a placeholder Authorization is imported', [{ key: 'Authorization', value: 'Bearer {{t}}' }], [['Authorization', 'Bearer {{t}}']], []],
    ['"{{}}" is no placeholder', [{ key: 'X-Api-Key', value: '{{}}' }], [], ['N: hardcoded "X-Api-Key" header']],
    ['disabled headers are dropped', [{ key: 'A', value: '1', disabled: true }, { key: 'B' }], [['B', '']], []],
  ])('headers: %s', (_, header, headers, secrets) => {
    const r = one({ method: 'GET', url: 'https://x', header });
    expect([r.req.headers, r.secrets]).toEqual([headers, secrets]);
  });

  it.each([
    ['basic with a placeholder user name keeps a literal password', { type: 'basic', basic: [{ key: 'username', value: '{{u}}' }, { key: 'password', value: 'pw' }] }, { basic_auth: { username: '{{u}}', password: 'pw' } }, []],
    ['basic with an empty password', { type: 'basic', basic: { username: 'ada' } }, { basic_auth: { username: 'ada', password: '' } }, []],
    ['bearer 2.0 with a placeholder', { type: 'bearer', bearer: { token: '{{tok}}' } }, { bearer: '{{tok}}' }, []],
    ['bearer 2.0 with a literal', { type: 'bearer', bearer: { token: 'abc' } }, { bearer: null }, ['N: bearer auth with a literal token']],
    ['an empty bearer is no report', { type: 'bearer', bearer: [] }, { bearer: null }, []],
    ['apikey in the query is never imported', { type: 'apikey', apikey: [{ key: 'value', value: '{{k}}' }, { key: 'in', value: 'query' }] }, { headers: [] }, ['N: apikey auth with a literal value']],
    ['apikey default name', { type: 'apikey', apikey: [{ key: 'value', value: '{{k}}' }] }, { headers: [['X-Api-Key', '{{k}}']] }, []],
  ])('auth: %s', (_, auth, fields, secrets) => {
    const r = one({ method: 'GET', url: 'https://x', auth });
    expect(r.req).toMatchObject(fields);
    expect(r.secrets).toEqual(secrets);
  });

  it.each([
    ['raw with a language other than json', { mode: 'raw', raw: '{}', options: { raw: { language: 'xml' } } }, '{}', 'text'],
    ['raw without a language that parses', { mode: 'raw', raw: '[1]' }, '[1]', 'json'],
    ['raw without text', { mode: 'raw' }, null, 'text'],
    ['graphql with variables that do not parse', { mode: 'graphql', graphql: { query: 'q', variables: '{oops' } }, '{"query":"q","variables":"{oops"}', 'graphql'],
    ['graphql without variables', { mode: 'graphql', graphql: {} }, '{"query":"","variables":{}}', 'graphql'],
    ['an unknown mode', { mode: 'file', file: {} }, null, 'none'],
  ])('body: %s', (_, body, text, type) => {
    const { req } = one({ method: 'POST', url: 'https://x', body });
    expect([req.body, req.body_type]).toEqual([text, type]);
  });

  it('skips items that are neither folders nor requests, and names what has no name', () => {
    const r = collection_of(JSON.stringify({ item: [{ name: 'odd' }, { request: 'https://x/plain' }, { item: [] }] }));
    const col = r.collections[0];
    expect([col.name, r.requestCount, col.requests[0].name, col.requests[0].method, col.folders![0].name]).toEqual(['Imported', 1, 'https://x/plain', 'GET', 'Folder']);
    expect(r.secretsFound).toEqual([]);
  });

  it.each([
    ['client_id', true], ['clientSecret', true], ['Client-Secret', true], ['accessToken', true], ['X-API-Key', true], ['password', true],
    ['baseUrl', false], ['user', false], ['tokenUrl', false], ['client', false],
  ])('a variable named %s holds a credential: %s', (name, secret) => expect(is_secret_variable_name(name as string)).toBe(secret));

  it('leaves literal credentials out of a folder\'s and the collection\'s variables, placeholders and empty values kept', () => {
    const r = collection_of(JSON.stringify({
      item: [{ name: 'Admin', variable: [{ key: 'Password', value: 'hunter2' }, { key: 'region', value: 'eu' }], item: [] }],
      variable: [{ key: 'client_secret', value: '{{vaultSecret}}' }, { key: 'token', value: '' }, { key: 'api_key', value: 'k-123' }],
    }));
    expect([r.collections[0].folders![0].variables, r.collections[0].variables]).toEqual([[['region', 'eu']], [['client_secret', '{{vaultSecret}}'], ['token', '']]]);
    expect(r.secretsFound).toEqual(['Admin: variable "Password" with a literal value', 'collection: variable "api_key" with a literal value']);
  });

  it('a folder keeps its variables that have a key', () => {
    const r = collection_of(JSON.stringify({ item: [{ name: 'F', variable: [{ key: 'a', value: 1 }, { key: 'b' }, { value: 'no key' }], item: [] }] }));
    expect(r.collections[0].folders![0].variables).toEqual([
      ['a', '1'],
      ['b', ''],
    ]);
  });

  it('a folder\'s literal token is left out without a report', () => {
    const r = collection_of(JSON.stringify({ item: [{ name: 'F', auth: { type: 'bearer', bearer: [{ key: 'token', value: 'lit' }] }, item: [] }] }));
    expect([r.collections[0].folders![0].bearer, r.secretsFound]).toEqual([null, []]);
  });

  it.each([
    ['not JSON', 'items: []', /JSON/],
    ['no item list', '{"info":{}}', NOT_POSTMAN_COLLECTION],
  ])('refuses %s', (_, text, error) => {
    const r = import_postman_collection(text);
    expect(r.ok).toBe(false);
    if (!r.ok) expect(r.error).toMatch(error);
  });
});

describe('Postman environments', () => {
  it('takes enabled values as they are, secret ones included, and marks the secret ones', () => {
    const r = import_postman_environment(fixture('postman.environment.json'));
    expect(r.ok && { name: r.value.name, vars: r.value.vars, meta: r.value.meta }).toEqual({
      name: 'Shop (staging)',
      vars: [
        ['baseUrl', 'https://shop.example.com'],
        ['shopKey', 'sk_live_51Hq'],
      ],
      meta: { shopKey: { secret: true } },
    });
  });

  it('names what has no name and refuses what has no values', () => {
    const r = import_postman_environment('{"values":[{"key":"a"}]}');
    expect(r.ok && [r.value.name, r.value.vars, r.value.meta]).toEqual(['Imported env', [['a', '']], undefined]);
    expect(import_postman_environment('{"vars":[]}')).toEqual({ ok: false, error: NOT_POSTMAN_ENVIRONMENT });
  });
});

describe("Postman path variables and query values, as Postman's runner sends them", () => {
  const file = 'postman-path-variables.collection.json';
  const c = collection_of(fixture(file)).collections[0];
  const requests = [...c.folders![0].requests, ...c.folders![1].requests, ...c.requests];

  /** What newman 6.2.2 (bench/postman) sent for each request of the file, in its order. */
  const newman_sent = [
    'GET /status/201',
    'DELETE /status/204',
    'GET /users/42/posts?since=2024-01-01T10:00:00Z&page=2',
    'GET /users/7/export/report.json?type=text/html&fields=id,name',
    'GET /users/:userId',
    'GET /redirect-to?url=https://a.test/b&status_code=302&by=ada@a.test&ask=why?',
    'GET /anything?page=1&q=a+b&sort=name:asc',
  ];

  it('fills path variables into the URL and takes query values holding "/ : @ ?" as params', () => {
    expect(requests.map((r) => [r.url, r.params])).toEqual([
      ['{{baseUrl}}/status/201', []],
      ['{{baseUrl}}/status/204', []],
      ['{{baseUrl}}/users/{{userId}}/posts', [['since', '2024-01-01T10:00:00Z'], ['page', '2']]],
      ['{{baseUrl}}/users/7/export/report.json?type=text/html&fields=id,name', []],
      ['{{baseUrl}}/users/:userId', []],
      ['{{baseUrl}}/redirect-to', [['url', 'https://a.test/b'], ['status_code', '302'], ['by', 'ada@a.test'], ['ask', 'why?']]],
      ['{{baseUrl}}/anything?page=1&q=a+b', [['sort', 'name:asc']]],
    ]);
  });

  const ours = (base: string) =>
    requests.map((r) => {
      const spec = run_request_spec(r, c, [], { globals: [], envVars: [['baseUrl', base]], environmentId: null, row: [], captured: [], defaults: { app: null, environment: null } });
      return `${spec.method} ${String(spec.url).slice(base.length)}`;
    });

  it('sends what newman sends', () => expect(ours('http://h')).toEqual(newman_sent));

  const newman = fileURLToPath(new URL('../../../bench/postman/node_modules/.bin/newman', import.meta.url));
  describe.skipIf(!existsSync(newman))('beside newman itself (installed by ./dev bench)', () => {
    let server: Server;
    let base = '';
    const received: string[] = [];
    beforeAll(async () => {
      server = createServer((req, res) => {
        received.push(`${req.method} ${req.url}`);
        res.end('ok');
      });
      await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
      base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
    });
    afterAll(() => server.close());

    it('newman sends the same requests', async () => {
      await new Promise<void>((resolve) => {
        const args = ['run', FIXTURES + file, '--env-var', `baseUrl=${base}`, '--reporters', 'cli', '--reporter-cli-no-summary'];
        spawn(newman, args, { stdio: 'ignore' }).on('close', () => resolve());
      });
      expect(received).toEqual(newman_sent);
      expect(ours(base)).toEqual(received);
    }, 120_000);
  });
});

describe("a payments provider's collection: own auth, literal secrets, URLs and bodies, as newman sends them", () => {
  const file = 'postman-own-auth.collection.json';
  const imported = (text: string) => collection_of(text);
  const r = imported(fixture(file));
  const c = r.collections[0];
  const billing = c.folders![0];
  const by_name = (name: string) => [...c.requests, ...billing.requests].find((q) => q.name === name)!;
  /** The file's requests in its own order. */
  const NAMES = ['Log in', 'Health', 'List invoices', 'Get invoice', 'Get access token', 'Search (form on a GET)', 'Upload XML statement', 'Echo without raw', 'Create database'];
  const ENV: [string, string][] = [['billingToken', 'bill'], ['accessToken', 'tok'], ['vaultApiKey', 'key1'], ['client_id', 'cid'], ['client_secret', 'cs']];

  it('leaves the URL password and the literal client id and secret out, and reports them', () => {
    expect(r.secretsFound).toEqual([
      'Create database: password in the URL',
      'collection: variable "client_id" with a literal value',
      'collection: variable "client_secret" with a literal value',
    ]);
    expect(c.variables).toEqual([['baseUrl', 'https://api-m.sandbox.example.com'], ['user', 'sandbox-user'], ['accessToken', ''], ['apiKey', '{{vaultApiKey}}']]);
    const db = by_name('Create database');
    expect(db.url).toBe('http://adm@127.0.0.1:18601/testdb');
    const text = JSON.stringify(c);
    for (const secret of ['s3cret', 'AbX9qqqq', 'EL1tQxxxx']) expect(text).not.toContain(secret);
    for (const { id } of code_targets) expect(generate_snippet(id, snippet_source(db as never), null)).not.toContain('s3cret');
  });

  it('keeps each request\'s own auth, "noauth" included: only a request without an auth entry inherits', () => {
    expect(NAMES.map((n) => by_name(n).inherit_auth ?? 'inherits')).toEqual([false, false, false, 'inherits', false, 'inherits', 'inherits', 'inherits', 'inherits']);
    expect(by_name('List invoices').headers).toEqual([['X-Api-Key', '{{apiKey}}']]);
  });

  it('loads a "noauth" request into the editor as No Auth, which a save keeps; Inherit clears it', () => {
    const login = by_name('Log in');
    const s = load_editor(login, inherited_auth(c, []));
    expect(s.authKind).toBe('none');
    expect(draft_from_editor(s).inherit_auth).toBe(false);
    expect(JSON.parse(JSON.stringify(draft_from_editor({ ...s, authKind: 'inherit' }))).inherit_auth).toBeUndefined();
    // A request that never refused keeps inheriting; choosing No Auth where it could inherit refuses.
    const invoice = load_editor(by_name('Get invoice'), inherited_auth(c, [billing]));
    expect([invoice.authKind, draft_from_editor(invoice).inherit_auth]).toEqual(['inherit', undefined]);
    expect(draft_from_editor({ ...invoice, authKind: 'none' }).inherit_auth).toBe(false);
    // Where nothing could be inherited, No Auth is no refusal: a bearer added to the collection later applies.
    const lone = load_editor(by_name('Get invoice'), null);
    expect([lone.authKind, draft_from_editor(lone).inherit_auth]).toEqual(['none', undefined]);
  });

  /** What newman 6.2.2 (bench/postman) sent for each request, in the file's order: method, target, Authorization, X-Api-Key, Content-Type (without its parameters). */
  const newman_sent = [
    ['POST', '/login', null, null, 'application/json'],
    ['GET', '/health', null, null, null],
    ['GET', '/invoices', null, 'key1', null],
    ['GET', '/invoices/7', 'Bearer bill', null, null],
    ['POST', '/v1/oauth2/token', 'Basic Y2lkOmNz', null, 'multipart/form-data'],
    ['GET', '/search', 'Bearer tok', null, null],
    ['POST', '/statements', 'Bearer tok', null, 'application/xml'],
    ['GET', '/echo/no-raw?page=2', 'Bearer tok', null, null],
    ['PUT', '/testdb', 'Bearer tok', null, null],
  ];

  /** What a run of the imported collection sends; a form goes with its multipart type alone (the client drops any other). */
  const ours = (collection: Collection, base: string) =>
    NAMES.map((name) => {
      const folder = collection.folders![0];
      const req = [...collection.requests, ...folder.requests].find((q) => q.name === name)!;
      const path = folder.requests.includes(req) ? [folder] : [];
      const spec = run_request_spec(req, collection, path, { globals: [], envVars: [['baseUrl', base], ...ENV], environmentId: null, row: [], captured: [], defaults: { app: null, environment: null } });
      const url = new URL(String(spec.url));
      const one_of = (n: string) => header(spec, n)[0] ?? null;
      return [spec.method, url.pathname + url.search, one_of('Authorization'), one_of('X-Api-Key'), spec.multipart ? 'multipart/form-data' : one_of('Content-Type')];
    });

  it('sends what newman sends', () => expect(ours(c, 'http://h')).toEqual(newman_sent));

  const newman = fileURLToPath(new URL('../../../bench/postman/node_modules/.bin/newman', import.meta.url));
  describe.skipIf(!existsSync(newman))('beside newman itself (installed by ./dev bench)', () => {
    let server: Server;
    let port = 0;
    const received: unknown[][] = [];
    beforeAll(async () => {
      server = createServer((req, res) => {
        req.resume();
        const type = req.headers['content-type'];
        received.push([req.method, req.url, req.headers.authorization ?? null, req.headers['x-api-key'] ?? null, type === undefined ? null : type.split(';')[0]]);
        res.setHeader('Content-Type', 'application/json');
        res.end('{}');
      });
      await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
      port = (server.address() as AddressInfo).port;
    });
    afterAll(() => server.close());

    it('newman sends the same requests', async () => {
      const dir = mkdtempSync(join(tmpdir(), 'vaviz-newman-'));
      const text = fixture(file).replaceAll('18601', String(port));
      writeFileSync(join(dir, file), text);
      const base = `http://127.0.0.1:${port}`;
      await new Promise<void>((resolve) => {
        const args = ['run', join(dir, file), '--env-var', `baseUrl=${base}`, ...ENV.flatMap(([k, v]) => ['--env-var', `${k}=${v}`]), '--reporters', 'cli', '--reporter-cli-no-summary'];
        spawn(newman, args, { stdio: 'ignore' }).on('close', () => resolve());
      });
      rmSync(dir, { recursive: true, force: true });
      expect(received).toEqual(newman_sent);
      expect(ours(imported(text).collections[0], base)).toEqual(received);
    }, 120_000);
  });
});
