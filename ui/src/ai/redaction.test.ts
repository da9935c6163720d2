// The AI redaction, every rule in one table: what goes in, what the model server may see.
import { describe, expect, it } from 'vitest';
import { redact } from './redaction';

const JWT = 'eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U';
const LONG = 'A'.repeat(20) + 'b1+/_-'.repeat(4) + 'z';
const PEM = '-----BEGIN RSA PRIVATE KEY-----\nMIIEow\nIBAAKC\n-----END RSA PRIVATE KEY-----';

const cases: [string, string, string, string[]?][] = [
  // the credential fields, to the end of their line, in any case and inside longer names
  ['header line', 'Authorization: Bearer abc\nAccept: */*', 'Authorization: [redacted]\nAccept: */*'],
  ['set-cookie', 'Set-Cookie: sid=1; Path=/', 'Set-Cookie: [redacted]'],
  ['equals form', 'x-api-key=k1 and more', 'x-api-key=[redacted]'],
  ['value on the next line', 'cookie:\n  sid=2', 'cookie:\n  [redacted]'],
  ['importer header names', 'apikey: k2\nX-Auth-Token: t3', 'apikey: [redacted]\nX-Auth-Token: [redacted]'],
  ['proxy-authorization', 'Proxy-Authorization: Basic dXNlcg==', 'Proxy-Authorization: [redacted]'],
  // tokens, keys and addresses
  ['JWT', `token ${JWT} end`, 'token [redacted-jwt] end'],
  ['JWT in a query', `https://h/p?jwt=${JWT}`, 'https://h/p?jwt=[redacted-jwt]'],
  ['AWS access key id', 'id AKIAIOSFODNN7EXAMPLE.', 'id [redacted-aws-key].'],
  ['AWS prefix needs capitals and digits', 'AKIAiosfodnn7example', 'AKIAiosfodnn7example'],
  ['PEM private key', `key:\n${PEM}\nafter`, 'key:\n[redacted-private-key]\nafter'],
  ['two PEM blocks, each its own', `${PEM}\nmid\n${PEM}`, '[redacted-private-key]\nmid\n[redacted-private-key]'],
  ['long token', `t=${LONG}`, 't=[redacted-token]'],
  ['39 characters stay', `t=${'a'.repeat(39)}`, `t=${'a'.repeat(39)}`],
  ['e-mail address', 'mail ada.lovelace+x@example.co.uk now', 'mail a***@example.co.uk now'],
  // quoted JSON keys
  ['JSON authorization', '{"authorization": "Bearer abc", "a": 1}', '{"authorization": "[redacted]", "a": 1}'],
  ['JSON header name with a prefix', '{"Set-Cookie":"sid=9"}', '{"Set-Cookie":"[redacted]"}'],
  ['JSON password with escapes', '{"password": "p\\"w", "user": "u"}', '{"password": "[redacted]", "user": "u"}'],
  ['JSON number value', '{"pwd": 123456, "n": 2}', '{"pwd": "[redacted]", "n": 2}'],
  ['JSON key that only contains a name', '{"cookie_jar": true, "monkey": "x"}', '{"cookie_jar": true, "monkey": "x"}'],
  // query parameters and form bodies
  ['query parameters', 'GET https://h/p?api_key=k4&page=2&access_token=t5#f', 'GET https://h/p?api_key=[redacted]&page=2&access_token=[redacted]#f'],
  ['a form body line', 'client_secret=s6&grant_type=x', 'client_secret=[redacted]&grant_type=x'],
  ['a name that only ends like one', 'https://h/?monkey=1&donkey=2', 'https://h/?monkey=1&donkey=2'],
  // literal values of secret-marked variables, first and everywhere
  ['secret values', 'https://h/hunter2/x?q=hunter2 tok-a tok-ab', 'https://h/[redacted]/x?q=[redacted] [redacted] [redacted]', ['hunter2', 'tok-a', 'tok-ab']],
  ['blank secret values are no secrets', 'a b', 'a b', ['', ' ']],
  ['empty text', '', ''],
];

describe('redact', () => {
  it.each(cases)('%s', (_, input, expected, secrets) => {
    expect(redact(input, secrets ?? [])).toBe(expected);
  });

  it('redacts a long token cut at the body limit when 40 characters remain', () => {
    expect(redact('x ' + 'T'.repeat(40))).toBe('x [redacted-token]');
  });
});
