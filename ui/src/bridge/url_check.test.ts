import { describe, expect, it } from 'vitest';
import { check_external_url } from './url_check';

describe('check_external_url', () => {
  const cases: [unknown, string | null, ReturnType<typeof check_external_url>][] = [
    [42, null, { ok: false, error: 'The address to open was not text.' }],
    ['not a url', null, { ok: false, error: 'The address to open is not a valid URL.' }],
    ['https://a.example/', 'nope', { ok: false, error: 'The address to open is not a valid URL.' }],
    ['http://127.0.0.1:8080/x', null, { ok: false, error: 'Only https addresses are opened.' }],
    ['https://u:p@a.example/', null, { ok: false, error: 'An address carrying a user name is not opened.' }],
    ['https://u@a.example/', null, { ok: false, error: 'An address carrying a user name is not opened.' }],
    [
      'https://b.example/x',
      'https://a.example:8443/base',
      { ok: false, error: 'Only addresses on https://a.example:8443 are opened here.' },
    ],
    ['HTTPS://A.Example:443', 'https://a.example/', { ok: true, href: 'https://a.example/' }],
    ['https://any.example/p?q=1#f', null, { ok: true, href: 'https://any.example/p?q=1#f' }],
  ];
  it.each(cases)('%s against %s', (address, expected, result) => {
    expect(check_external_url(address, expected)).toEqual(result);
  });
});
