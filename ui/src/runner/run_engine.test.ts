import { describe, expect, it } from 'vitest';
import type { Json } from '../bridge';
import { basic_vault_refusal } from '../request/send_spec';
import { new_request, type Collection, type SavedRequest } from '../workspace/document';
import { run_collection, type RunOptions } from './run_engine';
import { run_request_spec, type RunScope } from './run_prepare';

const req = (id: string, extra: Partial<SavedRequest> = {}): SavedRequest => ({ ...new_request(), id, name: id, url: `http://t/${id}`, ...extra });

const scope = (extra: Partial<RunScope> = {}): RunScope => ({
  globals: [],
  envVars: [],
  environmentId: null,
  row: [],
  captured: [],
  defaults: { app: null, environment: null },
  ...extra,
});

const coll = (requests: SavedRequest[], extra: Partial<Collection> = {}): Collection => ({ id: 'c1', name: 'API', requests, ...extra });

const options = (extra: Partial<RunOptions> = {}): RunOptions => ({
  globals: [],
  envVars: [],
  environmentId: null,
  cancelled: () => false,
  defaults: { app: null, environment: null },
  now: () => 0,
  ...extra,
});

type Sent = Record<string, Json>;
const answering =
  (answer: (spec: Sent) => Json, sent: Sent[] = []) =>
  async (spec: Json) => {
    sent.push(spec as Sent);
    return answer(spec as Sent);
  };

const header = (spec: Sent, name: string) => (spec.headers as [string, string][]).filter(([n]) => n.toLowerCase() === name.toLowerCase());

describe('preparing a request of a run', () => {
  it.each([
    ['globals < collection < folder < environment < data row < captured', 'captured'],
  ])('merges the scopes in order: %s', (_label, expected) => {
    const folder = { id: 'f', name: 'F', requests: [], variables: [['v', 'folder'] as [string, string]] };
    const c = coll([], { variables: [['v', 'collection']] });
    const layers: [keyof RunScope, string][] = [['globals', 'globals'], ['envVars', 'env'], ['row', 'row'], ['captured', 'captured']];
    const s = scope(Object.fromEntries(layers.map(([k, v]) => [k, [['v', v]]])));
    expect(run_request_spec(req('r', { url: 'http://t/{{v}}' }), c, [folder], s).url).toBe(`http://t/${expected}`);
    expect(run_request_spec(req('r', { url: 'http://t/{{v}}' }), c, [folder], scope({ globals: [['v', 'g']] })).url).toBe('http://t/folder');
    expect(run_request_spec(req('r', { url: 'http://t/{{v}}' }), c, [folder], scope({ row: [['v', '']] })).url).toBe('http://t/folder');
  });

  it('sends vault references as secret variables and leaves unresolved placeholders', () => {
    const spec = run_request_spec(req('r', { url: 'http://t/{{key}}/{{nope}}' }), coll([]), [], scope({ envVars: [['key', 'vault://org/cred1#token']] }));
    expect(spec.url).toBe('http://t/{{key}}/{{nope}}');
    expect(spec.secret_vars).toEqual([{ name: 'key', credential_id: 'cred1', field: 'token' }]);
  });

  describe('vault-held variables', () => {
    const vault: [string, string][] = [['tok', 'vault://org/cred1#key'], ['spare', 'vault://org/cred2#key'], ['host', 'api.test']];
    const tok = { name: 'tok', credential_id: 'cred1', field: 'key' };
    const sent = (own: Partial<SavedRequest>, inherited: Partial<Collection> = {}, defaults: RunScope['defaults'] = { app: null, environment: null }) =>
      run_request_spec(req('r', { url: 'http://{{host}}/x', ...own }), coll([], inherited), [], scope({ envVars: vault, defaults }));
    const texts = (spec: Sent) => [spec.url as string, ...(spec.headers as [string, string][]).flat(), (spec.body as string | null) ?? ''];

    it.each([
      ['an own bearer token', { bearer: '{{ tok }}' }, {}, undefined],
      ['an inherited bearer token', {}, { bearer: '{{tok }}' }, undefined],
      ['the URL', { url: 'http://{{ host }}/x/{{ tok}}' }, {}, undefined],
      ['a query parameter', { params: [['k', '{{ tok }}']] as [string, string][] }, {}, undefined],
      ['a header value', { headers: [['X-Key', 'k={{ tok }}']] as [string, string][] }, {}, undefined],
      ['the body', { method: 'POST', body: '{"k":"{{  tok  }}"}' }, {}, undefined],
      ['a default header', {}, {}, { app: { headers: [['X-Key', '{{ tok }}']] as [string, string][] }, environment: null }],
      ['a plain variable holding the placeholder', { bearer: '{{ alias }}', headers: [] }, { variables: [['alias', '{{ tok }}']] as [string, string][] }, undefined],
    ] as [string, Partial<SavedRequest>, Partial<Collection>, RunScope['defaults'] | undefined][])(
      'written with blanks in %s, goes out in the form the native side fills, and only it is borrowed',
      (_label, own, inherited, defaults) => {
        const spec = sent(own, inherited, defaults);
        const all = texts(spec).join('\n');
        expect(all).toContain('{{tok}}');
        expect(all).not.toMatch(/\{\{\s+tok|tok\s+\}\}/);
        expect(spec.secret_vars).toEqual([tok]);
      },
    );

    it('gives the bearer token as "Bearer {{tok}}"', () => {
      expect(header(sent({ bearer: '{{ tok }}' }), 'Authorization')).toEqual([['Authorization', 'Bearer {{tok}}']]);
    });

    it.each([
      ['none used', {}, []],
      ['one used twice', { url: 'http://t/{{tok}}', bearer: '{{ tok }}' }, ['tok']],
      ['both, in the order of the variables', { headers: [['{{spare}}', '{{tok}}']] as [string, string][] }, ['tok', 'spare']],
      ['a name only in a GET body, which is not sent', { method: 'GET', body: '{{tok}}' }, []],
      ['a name only in the OAuth 2 copy, which the native side does not fill', { oauth2: { token_url: 'https://idp/{{spare}}', client_id: 'id', client_secret: { credential_id: 'x', field: 'y' } } }, []],
    ] as [string, Partial<SavedRequest>, string[]][])('borrows only the secret variables the request uses: %s', (_label, own, names) => {
      expect((sent(own).secret_vars as { name: string }[]).map((v) => v.name)).toEqual(names);
    });
  });

  it.each([
    ['json by default', { method: 'POST', body: '{}' }, 'application/json'],
    ['form', { method: 'POST', body: 'a=1', body_type: 'form' }, 'application/x-www-form-urlencoded'],
    ['text', { method: 'PUT', body: 'x', body_type: 'text' }, 'text/plain; charset=utf-8'],
    ['none for multipart', { method: 'POST', body: 'x', body_type: 'multipart' }, null],
    ['none for GET, whose body is dropped', { method: 'GET', body: '{}' }, null],
    ['none when the request sets its own', { method: 'POST', body: '{}', headers: [['content-type', 'x/y']] as [string, string][] }, 'x/y'],
  ])('Content-Type: %s', (_label, extra, expected) => {
    const spec = run_request_spec(req('r', extra), coll([]), [], scope());
    expect(header(spec, 'Content-Type').map(([, v]) => v)[0] ?? null).toBe(expected);
  });

  it.each([
    ['own bearer', { bearer: 'own' }, {}, 'Bearer own'],
    ['inherited bearer', {}, { bearer: 'coll' }, 'Bearer coll'],
    ['own basic blocks the inherited bearer', { basic_auth: { username: 'u', password: 'p' } }, { bearer: 'coll' }, 'Basic dTpw'],
    ['inherited basic', {}, { basic_auth: { username: 'u', password: 'p' } }, 'Basic dTpw'],
    ['inherited bearer wins over inherited basic', {}, { bearer: 'b', basic_auth: { username: 'u', password: 'p' } }, 'Bearer b'],
    ['an own Authorization header wins over own credentials', { headers: [['Authorization', 'Token x']] as [string, string][], bearer: 'own' }, {}, 'Token x'],
    ['a vault auth blocks inherited values', { auth: { credential_id: 'c', field: 'f', scheme: 'bearer' } }, { bearer: 'coll' }, null],
    ['an inherited vault credential is not applied', {}, { vault_auth: { credential_id: 'c', field: 'f', scheme: 'bearer' } }, null],
  ])('Authorization: %s', (_label, own, inherited, expected) => {
    const spec = run_request_spec(req('r', own), coll([], inherited), [], scope());
    expect(header(spec, 'Authorization').map(([, v]) => v)[0] ?? null).toBe(expected);
  });

  it('fails for a basic password beyond Latin-1', () => {
    expect(() => run_request_spec(req('r', { basic_auth: { username: 'u', password: 'p€' } }), coll([]), [], scope())).toThrow(/Latin-1/);
  });

  describe('Basic credentials holding a vault-held variable', () => {
    const vault: [string, string][] = [['tok', 'vault://org/cred1#key'], ['who', 'vault://org/cred2#user']];
    const basic = (username: string, password: string) => ({ basic_auth: { username, password } });
    it.each([
      ['an own password', basic('ada', '{{tok}}'), {}, [], ['tok']],
      ['an own user name written with blanks', basic('{{ who }}', 'p'), {}, [], ['who']],
      ['both, each named once', basic('{{who}}', '{{tok}}-{{tok}}'), {}, [], ['who', 'tok']],
      ['inherited from the collection', {}, basic('ada', '{{tok}}'), [], ['tok']],
      ['reached through a plain variable', basic('ada', '{{pw}}'), {}, [['pw', '{{tok}}']], ['tok']],
      ['a plain variable is encoded', basic('ada', '{{pw}}'), {}, [['pw', 'open']], null],
      ['an own Authorization header sends no Basic', { ...basic('ada', '{{tok}}'), headers: [['Authorization', 'Token x']] }, {}, [], null],
      ['a bearer token sends no Basic', { ...basic('ada', '{{tok}}'), bearer: 'b' }, {}, [], null],
    ] as [string, Partial<SavedRequest>, Partial<Collection>, [string, string][], string[] | null][])('%s', (_label, own, inherited, globals, refused) => {
      const prepare = () => run_request_spec(req('r', own), coll([], inherited), [], scope({ globals, envVars: vault }));
      if (refused === null) expect(prepare).not.toThrow();
      else expect(prepare).toThrow(basic_vault_refusal(refused));
    });

    it('fails the request without sending it, and the run goes on', async () => {
      const sent: Sent[] = [];
      const requests = [req('a', basic('ada', '{{tok}}')), req('b')];
      const report = await run_collection(coll(requests), answering(() => ({ status: 200 }), sent), options({ envVars: vault }));
      expect(sent.map((s) => s.url)).toEqual(['http://t/b']);
      expect(report.results[0]).toMatchObject({ status: 0, ok: false, assertions: [{ name: 'request sent', ok: false }], error: basic_vault_refusal(['tok']) });
      expect(report).toMatchObject({ passed: 1, failed: 1 });
    });
  });

  it('applies defaults, the cookie jar, the private-host guard and OAuth 2', () => {
    const r = req('r', {
      settings: { timeout_ms: 5000 },
      oauth2: { token_url: '{{base}}/token', client_id: 'id', client_secret: { credential_id: 'x', field: 'y' } },
      auth: { credential_id: 'c', field: 'f', scheme: 'bearer' },
      headers: [['X-Trace', 'mine']],
    });
    const spec = run_request_spec(r, coll([], { shared: true, cookie_jar: true }), [], scope({
      globals: [['base', 'https://idp']],
      defaults: { app: { headers: [['X-Trace', 'app'], ['X-App', '{{base}}']], verify_tls: false }, environment: { timeout_ms: 100 } },
    }));
    expect(spec).toMatchObject({
      timeout_ms: 5000,
      timeout_inherited: false,
      verify_tls: false,
      guard_private_hosts: true,
      cookie_jar: 'c1:default',
      auth: null,
      oauth2: { token_url: 'https://idp/token', client_id: 'id', client_secret: { credential_id: 'x', field: 'y' } },
    });
    expect(spec.headers).toEqual([['X-Trace', 'mine'], ['X-App', 'https://idp']]);
    expect(spec).not.toHaveProperty('proxy');
    expect(run_request_spec(req('r'), coll([]), [], scope({ defaults: { app: null, environment: { timeout_ms: 100 } } }))).toMatchObject({ timeout_ms: 100, timeout_inherited: true });
  });

  it('sends the text parts of a form-data body, substituted, and no body or Content-Type of its own', () => {
    const parts = [
      { name: 'caption', kind: 'text', value: 'hi {{who}}' },
      { name: '{{field}}', kind: 'text', value: '' },
      { name: ' ', kind: 'text', value: 'unnamed' },
      { name: ' ', kind: 'file', file_path: null },
    ];
    const r = req('r', { method: 'PUT', body: 'stale text', body_type: 'multipart', parts: parts as unknown as Json[] });
    const spec = run_request_spec(r, coll([]), [], scope({ envVars: [['who', 'Ada'], ['field', 'note']] }));
    expect([spec.body, spec.multipart, header(spec, 'Content-Type')]).toEqual([
      null,
      [
        { name: 'caption', kind: 'text', value: 'hi Ada' },
        { name: 'note', kind: 'text', value: '' },
      ],
      [],
    ]);
    expect(run_request_spec({ ...r, method: 'GET' }, coll([]), [], scope()).multipart).toBeUndefined();
  });

  it.each([
    ['a file part without a file', [{ name: 'receipt', kind: 'file', file_path: null }], 'The form-data part "receipt" is a file part'],
    ['a file part with a file', [{ name: 'note', kind: 'text', value: 'x' }, { name: 'avatar', kind: 'file', file_path: '/home/ada/me.png' }], 'The form-data part "avatar" is a file part'],
    ['two of them', [{ name: 'a', kind: 'file' }, { name: 'b', kind: 'file', file_path: '/tmp/b' }], 'The form-data parts "a", "b" are file parts'],
  ])('fails a step whose form-data body has %s, naming it, instead of sending the form without it', async (_, parts, start) => {
    const r = req('up', { method: 'POST', body_type: 'multipart', parts: parts as unknown as Json[] });
    const sent: Sent[] = [];
    const report = await run_collection(coll([r, req('next')]), answering(() => ({ status: 200, headers: [], body: '', duration_ms: 1 }), sent), options());
    expect(sent.map((s) => s.url)).toEqual(['http://t/next']);
    expect(report.results[0]).toMatchObject({ status: 0, ok: false, assertions: [{ name: 'request sent', ok: false }] });
    expect(report.results[0].error).toMatch(new RegExp(`^${start}.*a collection run sends no files`));
  });

  it.each([
    ['form', 'a={{msg}}&b={{n}}', 'a=x%26y%3Dz%5Cw%20v&b=1'],
    ['text', 'a={{msg}}&b={{n}}', 'a=x&y=z\\w v&b=1'],
  ])('fills a %s body, a form body\'s values encoded as form components', (body_type, body, sent) => {
    const r = req('r', { method: 'POST', body_type, body });
    expect(run_request_spec(r, coll([]), [], scope({ envVars: [['msg', 'x&y=z\\w v'], ['n', '1']] })).body).toBe(sent);
  });

  it('appends the query parameters with non-blank names, substituted and encoded', () => {
    const r = req('r', { url: 'http://t/x?a=1', params: [['q', '{{v}}'], [' ', 'dropped']] });
    expect(run_request_spec(r, coll([]), [], scope({ globals: [['v', 'a b']] })).url).toBe('http://t/x?a=1&q=a%20b');
  });
});

describe('the run engine', () => {
  it('sends collection-level requests first, then folder by folder, and judges by status', async () => {
    const c = coll([req('top')], { folders: [{ id: 'f', name: 'F', requests: [req('in1'), req('in2')], folders: [{ id: 'g', name: 'G', requests: [req('deep')] }] }] });
    const sent: Sent[] = [];
    const report = await run_collection(c, answering((s) => ({ status: String(s.url).endsWith('in2') ? 404 : 200, headers: [], body: '', duration_ms: 5 }), sent), options());
    expect(sent.map((s) => s.url)).toEqual(['http://t/top', 'http://t/in1', 'http://t/in2', 'http://t/deep']);
    expect(report).toMatchObject({ collection: 'API', total: 4, passed: 3, failed: 1, durationMs: 20, stopped: false, finalVars: [] });
    expect(report.results[2]).toEqual({ name: 'in2', method: 'GET', url: 'http://t/in2', status: 404, durationMs: 5, ok: false, assertions: [{ name: 'expected 2xx/3xx, got 404', ok: false }] });
  });

  it('hands captures on within a row, never to the next row, and keeps the last row as finalVars', async () => {
    const c = coll([
      req('login', { captures: [{ var: 'tok', source: 'json', path: 'token' }] }),
      req('use', { url: 'http://t/use/{{tok}}' }),
    ]);
    const sent: Sent[] = [];
    let n = 0;
    const report = await run_collection(
      c,
      answering((s) => (String(s.url).includes('login') ? { status: 200, headers: [], body: JSON.stringify({ token: `t${++n}` }) } : { status: 200, headers: [], body: '' }), sent),
      options({ data: [[['row', '1']], [['row', '2']]] }),
    );
    expect(sent.map((s) => s.url)).toEqual(['http://t/login', 'http://t/use/t1', 'http://t/login', 'http://t/use/t2']);
    expect(report.finalVars).toEqual([['tok', 't2']]);
    expect(report.results.map((r) => r.iteration)).toEqual([0, 0, 1, 1]);
  });

  it('with one data row records no iteration', async () => {
    const report = await run_collection(coll([req('a')]), answering(() => ({ status: 200 })), options({ data: [[['x', '1']]] }));
    expect(report.results[0]).not.toHaveProperty('iteration');
  });

  it.each([
    ['an empty string', { token: '' }, false, 'nothing at json:token'],
    ['a value', { token: 'abc' }, true, undefined],
  ])('a capture that finds %s', async (_label, body, ok, detail) => {
    const c = coll([req('a', { captures: [{ var: 'tok', source: 'json', path: 'token' }] })]);
    const report = await run_collection(c, answering(() => ({ status: 200, headers: [], body: JSON.stringify(body) })), options());
    expect(report.results[0].assertions[1]).toEqual(detail ? { name: 'captured {{tok}}', ok, detail } : { name: 'captured {{tok}}', ok });
  });

  it('reads no captures from a 404', async () => {
    const c = coll([req('a', { captures: [{ var: 'tok', source: 'json', path: 'token' }] })]);
    const report = await run_collection(c, answering(() => ({ status: 404, headers: [], body: '{"token":"x"}' })), options());
    expect(report.results[0].assertions).toEqual([{ name: 'expected 2xx/3xx, got 404', ok: false }]);
    expect(report.finalVars).toEqual([]);
  });

  it('turns a failed send into a result and goes on', async () => {
    let clock = 100;
    const send = async (spec: Json) => {
      if ((spec as Sent).url === 'http://t/a') {
        clock += 42;
        throw 'http error: connection refused';
      }
      return { status: 200 };
    };
    const report = await run_collection(coll([req('a'), req('b', { basic_auth: { username: 'ü', password: '€' } }), req('c')]), send, options({ now: () => clock }));
    expect(report.results.map((r) => [r.status, r.ok, r.error])).toEqual([
      [0, false, 'http error: connection refused'],
      [0, false, expect.stringMatching(/Latin-1/)],
      [200, true, undefined],
    ]);
    expect(report.results[0]).toMatchObject({ durationMs: 42, assertions: [{ name: 'request sent', ok: false }] });
  });

  it('stops before the next request when cancelled, and reports each result as it comes', async () => {
    const seen: number[] = [];
    let asked = 0;
    const report = await run_collection(coll([req('a'), req('b'), req('c')]), answering(() => ({ status: 200 })), options({ cancelled: () => ++asked > 1, onProgress: (_r, i) => seen.push(i) }));
    expect(report).toMatchObject({ total: 1, stopped: true });
    expect(seen).toEqual([0]);
  });
});
