import { describe, expect, it } from 'vitest';
import { credential_usage } from './credential_usage';
import { is_reference_only, literal_credentials } from './literal_secrets';
import { empty_document, new_request, type StoreDoc } from '../workspace/document';

const JWT = 'eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.c2lnbmF0dXJlc2lnbmF0dXJl';

describe('what counts as a reference only', () => {
  it.each([
    ['', true],
    ['vault://acme/cred-1#value', true],
    ['{{token}}', true],
    ['Bearer {{ token }}', true],
    ['{{user}}{{pass}}', true],
    ['abc123', false],
    ['Bearer abc{{x}}', false],
    ['vault://acme/#value', false],
  ])('%j: %s', (value, only) => {
    expect(is_reference_only(value)).toBe(only);
  });
});

describe('plaintext credentials in a document about to be pushed', () => {
  const request = (extra: object) => ({ ...new_request(), id: 'r', name: 'Create', ...extra });
  it.each([
    ['a clean collection', 'collection', { id: 'c', name: 'C', requests: [request({ bearer: '{{token}}', headers: [['Authorization', 'Bearer {{t}}']] })] }, []],
    ['a literal bearer', 'collection', { id: 'c', name: 'C', bearer: 'abc123', requests: [] }, ['bearer']],
    ['a basic password', 'collection', { id: 'c', name: 'C', requests: [request({ basic_auth: { username: 'u', password: 'hunter2' } })] }, ['password']],
    ['a literal Authorization header', 'collection', { id: 'c', name: 'C', requests: [request({ headers: [['authorization', 'Basic dTpw']] })] }, ['authorization header']],
    ['a JWT in a body', 'collection', { id: 'c', name: 'C', requests: [request({ body: `{"t":"${JWT}"}` })] }, ['JWT']],
    ['a secret variable with a value', 'environment', { id: 'e', name: 'E', vars: [['key', 'v1']], meta: { key: { secret: true } } }, ['key']],
    ['a secret variable holding a reference', 'environment', { id: 'e', name: 'E', vars: [['key', 'vault://o/c#value']], meta: { key: { secret: true } } }, []],
    ['a variable named like a credential', 'environment', { id: 'e', name: 'E', vars: [['api_key', 'sk_test_1'], ['host', 'x']] }, ['api_key']],
    ['a plain variable', 'environment', { id: 'e', name: 'E', vars: [['host', 'billing.example']] }, []],
    ['the same finding twice, named once', 'collection', { id: 'c', name: 'C', bearer: 'a', folders: [{ id: 'f', name: 'F', bearer: 'b', requests: [] }], requests: [] }, ['bearer']],
  ] as const)('%s', (_, kind, doc, findings) => {
    expect(literal_credentials(kind, doc)).toEqual(findings);
  });
});

describe('credential usage', () => {
  it('counts every reference: collection and folder auth, requests at every depth, environment values', () => {
    const auth = (id: string) => ({ credential_id: id, field: 'value', scheme: 'bearer' });
    const doc: StoreDoc = {
      ...empty_document(),
      collections: [
        {
          id: 'c',
          name: 'C',
          vault_auth: auth('k1'),
          requests: [{ ...new_request(), oauth2: { client_secret: { credential_id: 'k2', field: 'secret' } } }],
          folders: [{ id: 'f', name: 'F', vault_auth: auth('k2'), requests: [{ ...new_request(), auth: auth('k1'), mtls: { credential_id: '' } }] }],
        },
      ],
      environments: [{ id: 'e', name: 'E', vars: [['a', 'vault://o/k3#value'], ['b', 'vault://o/#x'], ['c', 'plain']] }],
    };
    expect(Object.fromEntries(credential_usage(doc))).toEqual({ k1: 2, k2: 2, k3: 1 });
  });
});
