import { describe, expect, it } from 'vitest';
import {
  MAX_RECORD_DEPTH,
  normalize_collection,
  normalize_environment,
  normalize_history_entry,
  normalize_request,
  normalize_workspace,
  type Checked,
} from './normalize';

const value = <T>(c: Checked<T>): T => {
  if (!c.ok) throw new Error(c.error);
  return c.value;
};
const refusal = <T>(c: Checked<T>): string => (c.ok ? 'accepted' : c.error);

describe('a request from outside', () => {
  // Each field the store reads strictly, given in a shape it would refuse.
  it.each([
    ['a missing id gets a fresh one', { id: undefined }, (r: Record<string, unknown>) => expect(r.id).toMatch(/^[0-9a-f-]{36}$/)],
    ['a missing method is GET, a missing URL empty', { method: 7, url: null }, (r: Record<string, unknown>) => expect(r).toMatchObject({ method: 'GET', url: '' })],
    [
      'pairs keep text and numbers, drop the rest',
      { headers: [['A', 'b'], ['N', 3], ['only one'], 'x', [{}, 'v']], params: 'a=b' },
      (r: Record<string, unknown>) => expect(r).toMatchObject({ headers: [['A', 'b'], ['N', '3']], params: [] }),
    ],
    ['a body that is not text is null', { body: { json: true }, body_type: 5 }, (r: Record<string, unknown>) => expect(r).toMatchObject({ body: null, body_type: null })],
    [
      'credentials without their required texts are null',
      { auth: { credential_id: 'k' }, basic_auth: { username: 'u' }, bearer: 12 },
      (r: Record<string, unknown>) => expect(r).toMatchObject({ auth: null, basic_auth: null, bearer: null }),
    ],
    [
      'a vault credential keeps only its own keys',
      { auth: { credential_id: 'k', field: 'f', scheme: 'aws-sigv4', region: 'eu', other: 1, username: 3 } },
      (r: Record<string, unknown>) => expect(r.auth).toEqual({ credential_id: 'k', field: 'f', scheme: 'aws-sigv4', region: 'eu', username: null }),
    ],
    [
      'captures without their three texts are left out',
      { captures: [{ var: 'v', source: 'json', path: '$.a' }, { var: 'w' }, 3] },
      (r: Record<string, unknown>) => expect(r.captures).toEqual([{ var: 'v', source: 'json', path: '$.a' }]),
    ],
    [
      'an OAuth 2 or client-certificate setting that does not read is null',
      { oauth2: { token_url: 'https://t', client_id: 'c' }, mtls: { credential_id: 4 } },
      (r: Record<string, unknown>) => expect(r).toMatchObject({ oauth2: null, mtls: null }),
    ],
    [
      'examples become a list, each with an id',
      { examples: [{ name: 'ok' }, { id: 'e1' }] },
      (r: Record<string, unknown>) => {
        const [a, b] = r.examples as { id: string }[];
        expect(typeof a.id).toBe('string');
        expect(b.id).toBe('e1');
      },
    ],
    ['keys of the page are carried through', { prerequest_script: 'pv.x()', settings: { a: 1 } }, (r: Record<string, unknown>) => expect(r).toMatchObject({ prerequest_script: 'pv.x()', settings: { a: 1 } })],
  ])('%s', (_, fields, check) => {
    check(value(normalize_request({ id: 'r', name: 'R', method: 'GET', url: 'u', ...fields })) as unknown as Record<string, unknown>);
  });

  it.each([
    ['not an object', [1, 2], 'the request is not a JSON object'],
    ['no name', { id: 'r', url: 'u' }, 'the request has no name'],
  ])('is refused when it has %s', (_, input, message) => {
    expect(refusal(normalize_request(input))).toBe(message);
  });
});

describe('a collection from outside', () => {
  it('normalises every request and folder inside it and keeps the page keys in their own form', () => {
    const c = value(
      normalize_collection({
        name: 'Billing',
        requests: [{ name: 'a', headers: [[1, 2]] }],
        folders: [{ name: 'F', requests: [{ name: 'b', method: null }], folders: 'none', variables: [['k', true]] }],
        workspace_id: 17,
        cookie_jar: 'yes',
        docs: '# Billing',
        owner: 'kept',
      }),
    );
    expect(c.requests[0].headers).toEqual([['1', '2']]);
    expect(c.folders?.[0]).toMatchObject({ folders: [], variables: [['k', 'true']], requests: [expect.objectContaining({ method: 'GET' })] });
    expect(c).not.toHaveProperty('workspace_id');
    expect(c).not.toHaveProperty('cookie_jar');
    expect(c).toMatchObject({ docs: '# Billing', owner: 'kept', bearer: null, basic_auth: null, vault_auth: null, variables: [] });
  });

  it('is refused, naming the place, when a record deep inside cannot be repaired', () => {
    const input = { name: 'Billing', requests: [], folders: [{ name: 'F', requests: [{ url: 'x' }] }] };
    expect(refusal(normalize_collection(input))).toBe('request 1 of folder “F” has no name');
  });

  it('is refused when it nests deeper than a save can carry, however deep it goes', () => {
    let folder: Record<string, unknown> = { name: 'leaf', requests: [] };
    for (let i = 0; i < 5000; ++i) folder = { name: `f${i}`, requests: [], folders: [folder] };
    expect(refusal(normalize_collection({ name: 'Deep', requests: [], folders: [folder] }))).toMatch(/nested too deeply/);
    let extra: unknown = 1;
    for (let i = 0; i < MAX_RECORD_DEPTH; ++i) extra = [extra];
    expect(refusal(normalize_collection({ name: 'Wide', requests: [], meta: extra }))).toMatch(/nested too deeply/);
  });
});

describe('other records from outside', () => {
  it('an environment keeps its page keys and reads its variables as text pairs', () => {
    expect(value(normalize_environment({ name: 'Prod', vars: [['h', 1]], meta: { h: {} }, sync: 'no' }))).toEqual({
      id: expect.any(String),
      name: 'Prod',
      vars: [['h', '1']],
      meta: { h: {} },
    });
  });

  it.each([
    [{ method: 'GET', url: 'u', status: 200.4, duration_ms: 12, at: 'T', extra: 1 }, { status: 200, duration_ms: 12, at: 'T' }],
    [{ method: 'WS', url: 'wss://x', status: -1, duration_ms: Number.NaN }, { status: 0, duration_ms: 0 }],
    [{ method: 'GET', url: 'u', status: 99999, duration_ms: 1e30 }, { status: 65535, duration_ms: Number.MAX_SAFE_INTEGER }],
  ])('a history entry keeps only its six keys in range: %j', (input, expected) => {
    const entry = value(normalize_history_entry(input));
    expect(Object.keys(entry).sort()).toEqual(['at', 'duration_ms', 'id', 'method', 'status', 'url']);
    expect(entry).toMatchObject(expected);
  });

  it('a workspace is personal unless it says team, and needs a name', () => {
    expect(value(normalize_workspace({ id: 'w', name: 'W', kind: 'TEAM' })).kind).toBe('personal');
    expect(value(normalize_workspace({ name: 'T', kind: 'team' })).kind).toBe('team');
    expect(refusal(normalize_workspace({ id: 'w' }))).toBe('the workspace has no name');
  });
});
