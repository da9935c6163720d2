// What a saved request loads into, the draft the editor stands for, and the
// GraphQL schema tools.
import { describe, expect, it } from 'vitest';
import type { SavedRequest } from '../workspace/document';
import type { InheritedAuth } from '../workspace/tree';
import { field_for } from './AuthPanel';
import { draft_from_editor, draft_of, load_editor, type AuthKind } from './editor_model';
import { NO_SCHEMA, introspection_spec, parse_schema, query_skeleton } from './graphql';

const REQ: SavedRequest = { id: 'r', name: 'r', method: 'POST', url: 'u', headers: [], params: [], body: null, auth: null, bearer: null, basic_auth: null, captures: [] };
const secret = { credential_id: 'c', field: 'f' };

describe('load_editor', () => {
  it.each([
    ['mtls first', { mtls: { credential_id: 'm' }, bearer: 't' }, null, 'mtls'],
    ['oauth2', { oauth2: { token_url: 't', client_id: 'i', client_secret: secret } }, null, 'oauth2'],
    ['authcode', { authcode: { auth_url: 'a', token_url: 't', client_id: 'i' } }, null, 'authcode'],
    ['bearer', { bearer: 't', basic_auth: { username: 'a', password: '' } }, null, 'bearer'],
    ['an empty bearer is none', { bearer: '' }, null, 'none'],
    ['basic', { basic_auth: { username: 'a', password: '' } }, null, 'basic'],
    ['sigv4', { auth: { ...secret, scheme: 'aws-sigv4' } }, null, 'sigv4'],
    ['digest', { auth: { ...secret, scheme: 'digest' } }, null, 'digest'],
    ['any other auth is vault', { auth: { ...secret, scheme: 'apikey' } }, null, 'vault'],
    ['a collection vault credential', {}, { bearer: null, basic: null, vault: { ...secret, scheme: 'bearer' } }, 'inherit'],
    ['nothing', {}, null, 'none'],
  ] as [string, Partial<SavedRequest>, InheritedAuth | null, AuthKind][])('%s', (_, req, inherited, kind) => {
    expect(load_editor({ ...REQ, ...req }, inherited).authKind).toBe(kind);
  });

  it('takes the body type from the body when none is stored, and reads form and GraphQL bodies', () => {
    expect(load_editor({ ...REQ, body: '{}' }, null).bodyType).toBe('json');
    expect(load_editor(REQ, null).bodyType).toBe('none');
    expect(load_editor({ ...REQ, body: 'a=1&b=x%20y', body_type: 'form' }, null).formRows).toEqual([['a', '1'], ['b', 'x y']]);
    expect(load_editor({ ...REQ, body: '{"query":"{ a }","variables":{}}', body_type: 'graphql' }, null).gqlQuery).toBe('{ a }');
  });
});

describe('draft_from_editor', () => {
  it('stores a GET with a JSON body without the body, and names only the usable rows', () => {
    const s = { ...load_editor({ ...REQ, method: 'GET', body: '{"a":1}', body_type: 'json' }, null), headers: [['', 'x'], ['A', '1']] as [string, string][] };
    expect(draft_from_editor(s)).toMatchObject({ body: null, body_type: 'none', headers: [['A', '1']] });
  });

  it('gives the own AuthSpec by kind with its defaults', () => {
    const s = load_editor(REQ, null);
    expect(draft_from_editor({ ...s, authKind: 'sigv4', credentialId: 'c', field: '', region: ' ', service: 's3 ', accessKeyId: ' ' }).auth).toEqual({
      credential_id: 'c',
      field: 'secret_access_key',
      scheme: 'aws-sigv4',
      region: 'us-east-1',
      service: 's3',
      access_key_id: null,
    });
    expect(draft_from_editor({ ...s, authKind: 'vault', credentialId: 'c', field: 'f', injectAs: 'apikey', apiKeyLocation: 'query', apiKeyName: 'k' }).auth).toEqual({
      credential_id: 'c',
      field: 'f',
      scheme: 'apikey',
      header_name: 'k',
      location: 'query',
    });
    expect(draft_from_editor({ ...s, authKind: 'inherit', credentialId: 'c' }).auth).toBeNull();
  });

  it('reports no draft again once an edit is undone by hand', () => {
    const loaded = { ...REQ, headers: [['A', '1']] as [string, string][] };
    const s = load_editor(loaded, null);
    expect(draft_of(loaded, s, null)).toBeNull();
    expect(draft_of(loaded, { ...s, url: 'v' }, null)).toMatchObject({ id: 'r', url: 'v' });
    expect(draft_of(loaded, { ...s, url: 'v' }, null) && draft_of(loaded, { ...s, url: 'u' }, null)).toBeNull();
    expect(draft_of(loaded, { ...s, headers: [...s.headers, ['', 'ignored']] }, null)).toBeNull();
  });
});

describe('field_for', () => {
  const list = [{ id: 'c', name: 'n', credential_type: 'API_KEY', vault_name: 'v', fields: ['token', 'key'] }];
  it.each([
    ['a field the credential has', 'key', 'key'],
    ['another field', 'password', 'token'],
  ])('%s', (_, field, kept) => expect(field_for(list, 'c', field)).toBe(kept));
  it('keeps the field of a credential not listed', () => expect(field_for(list, 'x', 'f')).toBe('f'));
});

const type = (kind: string, name: string | null, ofType: unknown = null) => ({ kind, name, ofType });
const SCHEMA = {
  data: {
    __schema: {
      queryType: { name: 'Query' },
      mutationType: { name: 'Mutation' },
      types: [
        {
          kind: 'OBJECT',
          name: 'Query',
          fields: [
            { name: 'user', args: [{ name: 'id', type: type('NON_NULL', null, type('SCALAR', 'ID')) }], type: type('OBJECT', 'User') },
            { name: 'nodes', args: [], type: type('NON_NULL', null, type('LIST', null, type('OBJECT', 'Holder'))) },
            { name: 'count', args: [{ name: 'n', type: type('SCALAR', 'Int') }, { name: 'f', type: type('INPUT_OBJECT', 'Filter') }], type: type('SCALAR', 'Int') },
          ],
        },
        { kind: 'OBJECT', name: 'User', fields: [{ name: 'id', args: [], type: type('SCALAR', 'ID') }, { name: 'role', args: [], type: type('ENUM', 'Role') }, { name: 'friend', args: [], type: type('OBJECT', 'User') }] },
        { kind: 'OBJECT', name: 'Holder', fields: ['a', 'b', 'c', 'd'].map((n) => ({ name: n, args: [], type: type('OBJECT', 'User') })) },
        { kind: 'OBJECT', name: 'Mutation', fields: [{ name: 'ping', args: [{ name: 'ok', type: type('SCALAR', 'Boolean') }], type: type('SCALAR', 'String') }] },
        { kind: 'SCALAR', name: 'ID' },
        { kind: 'ENUM', name: 'Role', enumValues: [{ name: 'ADMIN' }] },
      ],
    },
  },
};

describe('the GraphQL schema tools', () => {
  const schema = parse_schema(SCHEMA as never);

  it('introspects with vault-held placeholders in the headers and the bearer token written as the native side fills them', () => {
    const ctx = { envVars: [['tok', 'vault://acme/cred-1#value'], ['host', 'https://api.example']] as [string, string][], inherited: null, defaults: { app: null, environment: null }, proxy: null, guardPrivateHosts: false, cookieJarId: null };
    const s = load_editor({ ...REQ, url: '{{host}}/graphql', headers: [['X-Key', '{{ tok }}']], bearer: '{{ tok}}' }, null);
    const spec = introspection_spec(s, ctx);
    expect(spec.url).toBe('https://api.example/graphql');
    expect(spec.headers).toEqual([['X-Key', '{{tok}}'], ['Content-Type', 'application/json'], ['Authorization', 'Bearer {{tok}}']]);
    expect(spec.secret_vars).toEqual([{ name: 'tok', credential_id: 'cred-1', field: 'value' }]);
  });

  it('reads the root fields with their types as written', () => {
    expect(schema.queries.map((f) => `${f.name}: ${f.type}`)).toEqual(['user: User', 'nodes: [Holder]!', 'count: Int']);
    expect(schema.mutations.map((f) => f.name)).toEqual(['ping']);
    expect(schema.types.get('Role')?.enumValues).toEqual(['ADMIN']);
  });

  it.each([
    ['scalar and enum fields of the type', 0, false, 'query {\n  user(id: "") {\n    id\n    role\n  }\n}'],
    ['the first three when none are leaves', 1, false, 'query {\n  nodes {\n    a\n    b\n    c\n  }\n}'],
    ['no selection for a scalar, placeholders by type', 2, false, 'query {\n  count(n: 0, f: null)\n}'],
  ])('%s', (_, index, mutation, text) => {
    expect(query_skeleton(schema, schema.queries[index as number], mutation as boolean)).toBe(text);
  });

  it('writes a mutation', () => {
    expect(query_skeleton(schema, schema.mutations[0], true)).toBe('mutation {\n  ping(ok: false)\n}');
  });

  it.each([[{ errors: [{ message: 'no' }] }], [{ data: null }], ['text']])('finds no schema in %j', (answer) => {
    expect(() => parse_schema(answer as never)).toThrow(NO_SCHEMA);
  });
});
