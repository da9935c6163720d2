import { describe, expect, it } from 'vitest';
import { DEFAULT_PROXY_SETTINGS, DEFAULT_REQUEST_SETTINGS, type RequestSettings } from '../bridge';
import {
  effective_proxy,
  effective_settings,
  request_layer,
  request_settings,
  source_label,
  spec_settings,
  timeout_inherited,
  type ScopeDefaults,
} from './effective_settings';

const settings = (s: Partial<RequestSettings>): RequestSettings => ({ ...DEFAULT_REQUEST_SETTINGS, ...s });

describe('request_layer', () => {
  const cases: [string, RequestSettings | null, ScopeDefaults][] = [
    ['no settings', null, {}],
    ['the defaults add nothing', settings({}), {}],
    ['a time-out', settings({ timeout_ms: 5000 }), { timeout_ms: 5000 }],
    ['a time-out of 0 is one', settings({ timeout_ms: 0 }), { timeout_ms: 0 }],
    ['redirects off', settings({ follow_redirects: false }), { follow_redirects: false }],
    ['TLS verification off', settings({ verify_tls: false }), { verify_tls: false }],
    [
      'everything off, decompress ignored',
      settings({ follow_redirects: false, verify_tls: false, timeout_ms: 1, decompress: false }),
      { timeout_ms: 1, follow_redirects: false, verify_tls: false },
    ],
  ];
  it.each(cases)('%s', (_name, s, layer) => {
    expect(request_layer(s)).toEqual(layer);
  });

  it('never switches redirects or TLS back on against a default', () => {
    const app: ScopeDefaults = { follow_redirects: false, verify_tls: false, max_redirects: 3, headers: [['X-App', '1']] };
    const e = effective_settings(app, null, request_layer(settings({ follow_redirects: true, verify_tls: true })));
    expect(e.follow_redirects).toEqual({ value: false, from: 'app' });
    expect(e.verify_tls).toEqual({ value: false, from: 'app' });
    expect(e.max_redirects).toEqual({ value: 3, from: 'app' });
    expect(e.headers).toEqual([{ name: 'X-App', value: '1', from: 'app' }]);
  });
});

describe('effective_settings', () => {
  it('takes built-in values when no layer has a key', () => {
    const e = effective_settings(null, undefined, {});
    expect(spec_settings(e)).toEqual({ timeout_ms: null, follow_redirects: true, max_redirects: null, verify_tls: true });
    expect([e.timeout_ms.from, e.follow_redirects.from, e.max_redirects.from, e.verify_tls.from]).toEqual(['builtin', 'builtin', 'builtin', 'builtin']);
    expect(timeout_inherited(e)).toBe(false);
  });

  const timeouts: [string, ScopeDefaults | null, ScopeDefaults | null, RequestSettings, number | null, string, boolean][] = [
    ['an app time-out is inherited', { timeout_ms: 30000 }, null, settings({}), 30000, 'app', true],
    ['the request sets its own', { timeout_ms: 30000 }, null, settings({ timeout_ms: 5000 }), 5000, 'request', false],
    ['the environment beats the app', { timeout_ms: 30000 }, { timeout_ms: 1000 }, settings({}), 1000, 'environment', true],
    ['an explicit null in the environment counts', { timeout_ms: 30000 }, { timeout_ms: null }, settings({}), null, 'environment', false],
    ['a time-out that is not a number counts as absent', { timeout_ms: 30000 }, { timeout_ms: '9' as unknown as number }, settings({}), 30000, 'app', true],
  ];
  it.each(timeouts)('%s', (_name, app, env, s, value, from, inherited) => {
    const e = effective_settings(app, env, request_layer(s));
    expect(e.timeout_ms).toEqual({ value, from });
    expect(timeout_inherited(e)).toBe(inherited);
  });

  it('merges default headers by name without regard to case, keeping the first position', () => {
    const e = effective_settings(
      { headers: [['X-Trace', 'app'], ['Accept', 'a'], [' ', 'blank']] },
      { headers: [[' x-trace ', 'env'], ['X-Env', 'e'], ['bad'] as unknown as [string, string]] },
      {},
    );
    expect(e.headers).toEqual([
      { name: 'x-trace', value: 'env', from: 'environment' },
      { name: 'Accept', value: 'a', from: 'app' },
      { name: 'X-Env', value: 'e', from: 'environment' },
    ]);
  });

  it('reads only a layer\'s own keys', () => {
    const inherited = Object.create({ timeout_ms: 1, follow_redirects: false }) as ScopeDefaults;
    expect(spec_settings(effective_settings(inherited, null, {}))).toEqual({
      timeout_ms: null,
      follow_redirects: true,
      max_redirects: null,
      verify_tls: true,
    });
  });
});

describe('request_settings', () => {
  const cases: [unknown, RequestSettings][] = [
    [null, settings({})],
    ['text', settings({})],
    [{ follow_redirects: false }, settings({ follow_redirects: false })],
    [{ timeout_ms: 2500, decompress: false }, settings({ timeout_ms: 2500, decompress: false })],
    [{ verify_tls: 'no', timeout_ms: '5' }, settings({})],
  ];
  it.each(cases)('%j', (saved, out) => {
    expect(request_settings(saved)).toEqual(out);
  });
});

describe('effective_proxy', () => {
  const custom = { ...DEFAULT_PROXY_SETTINGS, mode: 'custom', url: 'http://proxy.test:3128' };
  const off = { ...DEFAULT_PROXY_SETTINGS, mode: 'off' };
  it.each([
    [custom, off, { value: off, from: 'environment' }],
    [custom, null, { value: custom, from: 'app' }],
    [null, undefined, { value: null, from: 'builtin' }],
  ])('%#', (app, env, out) => {
    expect(effective_proxy(app, env)).toEqual(out);
  });
});

describe('source_label', () => {
  it.each([
    ['builtin', 'Built-in default'],
    ['app', 'app default'],
    ['environment', 'environment default'],
    ['request', 'set on this request'],
  ] as const)('%s', (from, label) => {
    expect(source_label(from)).toBe(label);
  });
});
