import { describe, expect, it } from 'vitest';
import { read_vault_ref, split_secret_vars, vault_ref_text } from './vault_refs';

describe('read_vault_ref', () => {
  const cases: [unknown, ReturnType<typeof read_vault_ref>][] = [
    ['vault://cred-1#password', { credential_id: 'cred-1', field: 'password' }],
    ['vault://acme/payments/cred-9#api_key', { credential_id: 'cred-9', field: 'api_key' }],
    ['vault://org/cred#a#b', { credential_id: 'cred#a', field: 'b' }],
    ['vault://org/x/cred#path/to', { credential_id: 'cred', field: 'path/to' }],
    ['vault://org/cred', null],
    ['vault://org/#field', null],
    ['vault://cred#', null],
    ['vault://#f', null],
    ['Vault://cred#f', null],
    [' vault://cred#f', null],
    ['https://cred#f', null],
    [42, null],
    [null, null],
  ];
  it.each(cases)('%s', (text, ref) => {
    expect(read_vault_ref(text)).toEqual(ref);
  });

  it('reads back what it writes', () => {
    expect(read_vault_ref(vault_ref_text('c-1', 'token'))).toEqual({ credential_id: 'c-1', field: 'token' });
    expect(vault_ref_text('c-1', 'token')).toBe('vault://c-1#token');
  });
});

describe('split_secret_vars', () => {
  it('keeps order and sends references as secret variables', () => {
    expect(
      split_secret_vars([
        ['host', 'api.test'],
        ['token', 'vault://org/c1#value'],
        ['almost', 'vault://org/c2'],
        ['key', 'vault://c3#f'],
      ]),
    ).toEqual({
      plain: [
        ['host', 'api.test'],
        ['almost', 'vault://org/c2'],
      ],
      secret: [
        { name: 'token', credential_id: 'c1', field: 'value' },
        { name: 'key', credential_id: 'c3', field: 'f' },
      ],
    });
  });
});
