// The spec of one send: its keys in order, the header order, what each
// refusal says, and what a send borrows and shows.
import { describe, expect, it } from 'vitest';
import type { SavedRequest } from '../workspace/document';
import type { InheritedAuth } from '../workspace/tree';
import { load_editor, type EditorState } from './editor_model';
import type { Pair } from './pairs';
import { BASIC_ENCODING, OAUTH_INCOMPLETE, basic_vault_refusal, OAUTH_PLACEHOLDER, VAULT_PLACEHOLDER, masked_authorization, prepare_send, type Prepared, type SendContext } from './send_spec';

const base: SavedRequest = {
  id: 'r',
  name: 'r',
  method: 'POST',
  url: '{{host}}/items',
  headers: [],
  params: [],
  body: '{"a":1}',
  body_type: 'json',
  auth: null,
  bearer: null,
  basic_auth: null,
  captures: [],
};

const CTX: SendContext = {
  envVars: [
    ['host', 'https://api.example'],
    ['token', 'abcdefghijklmnopqrstuvwxyz'],
    ['key', 'vault://acme/cred-1#value'],
    ['unused', 'vault://acme/cred-2#value'],
  ],
  inherited: null,
  defaults: { app: null, environment: null },
  proxy: null,
  guardPrivateHosts: false,
  cookieJarId: null,
};

function editor(req: Partial<SavedRequest>, patch: Partial<EditorState> = {}, inherited: InheritedAuth | null = null): EditorState {
  return { ...load_editor({ ...base, ...req }, inherited), ...patch };
}

function prepared(s: EditorState, ctx: Partial<SendContext> = {}, script: { headers?: Pair[]; vars?: Pair[] } = {}): Prepared {
  const c = { ...CTX, ...ctx };
  const out = prepare_send(s, c, { url: s.url, body: s.body, vars: script.vars ?? c.envVars, headers: script.headers ?? [] }, 'stream-1');
  if (!out.ok) throw new Error(out.error);
  return out;
}

describe('the RequestSpec of a send', () => {
  it('has every key, in order', () => {
    expect(Object.keys(prepared(editor({})).spec)).toEqual([
      'method', 'url', 'headers', 'body', 'multipart', 'auth', 'oauth2', 'authcode', 'secret_vars', 'mtls',
      'timeout_ms', 'follow_redirects', 'max_redirects', 'verify_tls', 'timeout_inherited', 'decompress',
      'guard_private_hosts', 'cookie_jar', 'proxy', 'stream', 'stream_id',
    ]);
  });

  it('fills each key from the editor and its surroundings', () => {
    const s = editor({ params: [['q', '{{token}}'], [' ', 'dropped']], settings: { timeout_ms: 5000, decompress: false } });
    const spec = prepared(s, { guardPrivateHosts: true, cookieJarId: 'c:default', defaults: { app: { max_redirects: 3 }, environment: null } }).spec;
    expect(spec).toMatchObject({
      method: 'POST',
      url: 'https://api.example/items?q=abcdefghijklmnopqrstuvwxyz',
      body: '{"a":1}',
      multipart: null,
      auth: null,
      secret_vars: [],
      timeout_ms: 5000,
      max_redirects: 3,
      timeout_inherited: false,
      decompress: false,
      guard_private_hosts: true,
      cookie_jar: 'c:default',
      stream: true,
      stream_id: 'stream-1',
    });
  });

  it.each([
    ['a GET with a JSON body', { method: 'GET' }, null, []],
    ['an empty body', { body: '' }, null, []],
    ['the body type none', { body_type: 'none' }, null, []],
    ['a JSON body', {}, '{"a":1}', [['Content-Type', 'application/json']]],
    ['a raw text body', { body_type: 'text', body: 'hi' }, 'hi', [['Content-Type', 'text/plain; charset=utf-8']]],
    ['multipart with the user Content-Type', { body_type: 'multipart', headers: [['content-type', 'x/y']], parts: [{ name: 'f', kind: 'text', value: '{{token}}' }] }, null, [['content-type', 'x/y']]],
  ] as [string, Partial<SavedRequest>, string | null, Pair[]][])('%s: body and Content-Type', (_, req, body, headers) => {
    const out = prepared(editor(req));
    expect(out.spec.body).toBe(body);
    expect(out.headers).toEqual(headers);
  });

  it('sends the named text parts and file parts with a file, values resolved', () => {
    const parts = [
      { name: 'a', kind: 'text', value: '{{token}}' },
      { name: ' ', kind: 'text', value: 'x' },
      { name: ' ', kind: 'file', file_path: null },
      { name: 'g', kind: 'file', file_path: '/tmp/g.bin' },
    ];
    expect(prepared(editor({ body_type: 'multipart', parts })).spec.multipart).toEqual([
      { name: 'a', kind: 'text', value: 'abcdefghijklmnopqrstuvwxyz' },
      { name: 'g', kind: 'file', file_path: '/tmp/g.bin' },
    ]);
  });

  it.each([
    ['one file part without a file', [{ name: 'receipt', kind: 'file', file_path: null }], 'The form-data part "receipt" has no file: choose one under Body, or remove it.'],
    [
      'two, one of them with a blank path',
      [{ name: 'a', kind: 'file' }, { name: 'note', kind: 'text', value: 'x' }, { name: 'scan {{n}}', kind: 'file', file_path: '  ' }],
      'The form-data parts "a", "scan {{n}}" have no file: choose one for each under Body, or remove them.',
    ],
  ])('refuses a form-data body with %s, naming the parts', (_, parts, error) => {
    const out = prepare_send(editor({ body_type: 'multipart', parts }), CTX, { url: '{{host}}/x', body: '', vars: CTX.envVars, headers: [] }, 's');
    expect(out).toEqual({ ok: false, kind: 'file', error });
    // A GET sends no form, so nothing is missing.
    expect(prepared(editor({ method: 'GET', body_type: 'multipart', parts })).spec.multipart).toBeNull();
  });

  it.each<[string, string, Pair[], string]>([
    ['a value holding "&", "=", "\\" and a blank stays one field', 'a={{msg}}', [['msg', 'x&y=z\\w v']], 'a=x%26y%3Dz%5Cw%20v'],
    ['a value that names another variable is encoded once', 'q={{outer}}&n=1', [['outer', '{{inner}}?'], ['inner', 'a+b']], 'q=a%2Bb%3F&n=1'],
    ['typed text around the placeholders is sent as typed', 'k%20x={{v}}&raw=a%2Fb', [['v', 'é/1']], 'k%20x=%C3%A9%2F1&raw=a%2Fb'],
    ['a vault-held value stays for the native side to fill', 'secret={{ key }}&h={{host}}', CTX.envVars, 'secret={{key}}&h=https%3A%2F%2Fapi.example'],
  ])('a form body: %s', (_, body, vars, sent) => {
    const s = editor({ body_type: 'form', body });
    const out = prepare_send(s, CTX, { url: 'https://x/', body, vars, headers: [] }, 's');
    if (!out.ok) throw new Error(out.error);
    expect(out.spec.body).toBe(sent);
  });

  it('other bodies take the values as they are', () => {
    const out = prepare_send(editor({ body_type: 'text', body: 'a={{msg}}' }), CTX, { url: 'https://x/', body: 'a={{msg}}', vars: [['msg', 'x&y z']], headers: [] }, 's');
    expect(out.ok && out.spec.body).toBe('a=x&y z');
  });

  it('orders the headers: own rows, the script, Content-Type, Authorization, then defaults not yet present', () => {
    const s = editor({ headers: [['X-A', '1'], [' ', 'kept off'], ['Accept', 'x/y']], bearer: '{{token}}' });
    const out = prepared(s, { defaults: { app: { headers: [['accept', 'a/b'], ['X-Default', '{{token}}']] }, environment: null } }, { headers: [['X-Script', '2']] });
    expect(out.headers).toEqual([
      ['X-A', '1'],
      ['Accept', 'x/y'],
      ['X-Script', '2'],
      ['Content-Type', 'application/json'],
      ['Authorization', 'Bearer abcdefghijklmnopqrstuvwxyz'],
      ['X-Default', 'abcdefghijklmnopqrstuvwxyz'],
    ]);
  });

  it.each([
    ['own bearer', { bearer: 't1' }, null, 'Bearer t1'],
    ['own basic', { basic_auth: { username: 'ada', password: 'pw' } }, null, 'Basic YWRhOnB3'],
    ['inherited bearer', {}, { bearer: 'in', basic: null, vault: null }, 'Bearer in'],
    ['inherited basic', {}, { bearer: null, basic: { username: 'é', password: '' }, vault: null }, 'Basic 6To='],
  ] as [string, Partial<SavedRequest>, InheritedAuth | null, string][])('%s gives the Authorization header', (_, req, inherited, value) => {
    expect(prepared(editor(req, {}, inherited), { inherited }).headers.find(([n]) => n === 'Authorization')?.[1]).toBe(value);
  });

  it.each([
    ['own bearer', { bearer: '{{ key }}' }, null],
    ['inherited bearer', {}, { bearer: '{{ key}}', basic: null, vault: null }],
  ] as [string, Partial<SavedRequest>, InheritedAuth | null][])('%s naming a vault-held variable keeps its placeholder in the form the native side fills', (_, req, inherited) => {
    const out = prepared(editor(req, {}, inherited), { inherited });
    expect(out.headers.find(([n]) => n === 'Authorization')?.[1]).toBe('Bearer {{key}}');
    expect(out.spec.secret_vars).toEqual([{ name: 'key', credential_id: 'cred-1', field: 'value' }]);
  });

  it('keeps a user Authorization header and adds no placeholder for it', () => {
    const out = prepared(editor({ headers: [['authorization', 'Token abcdefghijkl']], bearer: 'other' }));
    expect(out.headers).toEqual([['authorization', 'Token abcdefghijkl'], ['Content-Type', 'application/json']]);
    expect(out.display).toEqual([['authorization', 'Token abcd…ijkl'], ['Content-Type', 'application/json']]);
  });

  it('shows borrowed credentials as placeholders', () => {
    const vault = editor({ auth: { credential_id: 'c', field: 'f', scheme: 'bearer' } });
    expect(prepared(vault).display.slice(-1)[0]).toEqual(['Authorization', VAULT_PLACEHOLDER]);
    const oauth = editor({ oauth2: { token_url: 'https://t', client_id: 'id', client_secret: { credential_id: 'c', field: 'f' }, client_auth: 'basic' } });
    expect(prepared(oauth).display.slice(-1)[0]).toEqual(['Authorization', OAUTH_PLACEHOLDER]);
    expect(prepared(editor({ mtls: { credential_id: 'm' } })).display).toEqual([['Content-Type', 'application/json']]);
  });

  it('carries only the secret variables the request uses, leaving their placeholders', () => {
    const out = prepared(editor({ headers: [['X-Key', '{{key}}']] }));
    expect(out.spec.secret_vars).toEqual([{ name: 'key', credential_id: 'cred-1', field: 'value' }]);
    expect(out.headers[0]).toEqual(['X-Key', '{{key}}']);
    const spaced = prepared(editor({ body_type: 'multipart', parts: [{ name: 'p', kind: 'text', value: '{{ key }} {{ host }}' }] }));
    expect(spaced.spec.secret_vars).toHaveLength(1);
    expect(spaced.spec.multipart).toEqual([{ name: 'p', kind: 'text', value: '{{key}} https://api.example' }]);
  });

  it('takes the inherited vault credential as auth, and resolves the Digest user and SigV4 key id only when sent', () => {
    const vault = { credential_id: 'c', field: 'f', scheme: 'bearer' };
    expect(prepared(editor({}, {}, { bearer: null, basic: null, vault }), { inherited: { bearer: null, basic: null, vault } }).spec.auth).toEqual(vault);
    const digest = editor({ auth: { credential_id: 'c', field: '', scheme: 'digest', username: '{{token}}' } });
    expect(prepared(digest).spec.auth).toEqual({ credential_id: 'c', field: 'password', scheme: 'digest', username: 'abcdefghijklmnopqrstuvwxyz' });
  });
});

describe('refusals before anything is sent', () => {
  const refusal = (s: EditorState, ctx: Partial<SendContext> = {}) => {
    const c = { ...CTX, ...ctx };
    return prepare_send(s, c, { url: s.url, body: s.body, vars: c.envVars, headers: [] }, 'x');
  };

  it.each([
    ['one missing name', { url: '{{host}}/{{nope}}' }, 'Unresolved variable: {{nope}}. Select an environment that defines it, or add it in the Environment section.'],
    [
      'two, in order of first appearance',
      { url: '{{b}}/{{a}}', headers: [['X', '{{b}}']] as Pair[] },
      'Unresolved variables: {{b}}, {{a}}. Select an environment that defines them, or add them in the Environment section.',
    ],
    ['a name in the bearer token', { bearer: '{{gone}}' }, 'Unresolved variable: {{gone}}. Select an environment that defines it, or add it in the Environment section.'],
  ] as [string, Partial<SavedRequest>, string][])('%s', (_, req, text) => {
    expect(refusal(editor(req))).toMatchObject({ ok: false, kind: 'unresolved', error: text });
  });

  it('lets secret variables and dynamic names through', () => {
    expect(refusal(editor({ url: '{{host}}/{{key}}/{{$guid}}' })).ok).toBe(true);
  });

  it('refuses an incomplete client-credentials request', () => {
    const s = editor({}, { authKind: 'oauth2', oauth: { tokenUrl: 'https://t', clientId: ' ', scope: '', credentialId: 'c', field: 'f', clientAuth: 'basic' } });
    expect(refusal(s)).toEqual({ ok: false, kind: 'oauth', error: OAUTH_INCOMPLETE });
  });

  it.each([
    ['own password', { basic_auth: { username: 'ada', password: '{{ key }}' } }, null, ['key']],
    ['own user name and password', { basic_auth: { username: '{{unused}}', password: 'x{{key}}' } }, null, ['unused', 'key']],
    ['inherited password', {}, { bearer: null, basic: { username: 'ada', password: '{{key}}' }, vault: null }, ['key']],
  ] as [string, Partial<SavedRequest>, InheritedAuth | null, string[]][])('refuses basic credentials holding a vault-held variable: %s', (_, req, inherited, names) => {
    expect(refusal(editor(req, {}, inherited), { inherited })).toEqual({ ok: false, kind: 'basic', error: basic_vault_refusal(names) });
  });

  it('sends basic credentials with plain variables, and lets a typed Authorization stand in for vault-held ones', () => {
    expect(refusal(editor({ basic_auth: { username: '{{host}}', password: 'pw' } })).ok).toBe(true);
    const typed = refusal(editor({ headers: [['Authorization', 'Basic {{key}}']], basic_auth: { username: 'ada', password: '{{key}}' } }));
    expect(typed).toMatchObject({ ok: true, headers: [['Authorization', 'Basic {{key}}'], ['Content-Type', 'application/json']] });
  });

  it('fails basic credentials beyond U+00FF', () => {
    expect(refusal(editor({ basic_auth: { username: 'ā', password: '' } }))).toEqual({ ok: false, kind: 'failure', error: BASIC_ENCODING });
  });
});

describe('masked_authorization', () => {
  it.each([
    ['Bearer abcdefghijklmnop', 'Bearer abcd…mnop'],
    ['Basic short', 'Basic •••••'],
    ['tokenwithoutscheme123', 'toke…e123'],
    ['Bearer {{token}}', 'Bearer {{token}}'],
  ])('%s', (value, shown) => {
    expect(masked_authorization(value)).toBe(shown);
  });
});
