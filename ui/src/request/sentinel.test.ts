import { describe, expect, it } from 'vitest';
import {
  mask_findings,
  mask_for_display,
  preview_of,
  quarantine,
  scan_response,
  scan_text,
  sentinel_heading,
  type QuarantineVault,
  type SentinelFinding,
} from './sentinel';

// Built from parts so that no literal credential shape stands in the source.
const JWT = ['eyJhbGciOiJIUzI1NiJ9', 'eyJzdWIiOiIxMjM0NTY3ODkwIn0', 'dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U'].join('.');
const AWS = 'AKIA' + 'IOSFODNN7EXAMPLE';
const GITHUB = 'gh' + 'p_' + 'a'.repeat(20) + 'B'.repeat(16);
const SLACK = 'xo' + 'xb-' + '1234-5678-abcd';
const GOOGLE = 'AI' + 'za' + 'SyA-1234567890_abcdefghijklmnopqrst';
const OPENAI = 's' + 'k-' + 'A1b2C3d4E5f6G7h8I9j0K1';
const STRIPE = 's' + 'k_live_' + '4eC39HqLyjWDarjtT1zdp7dc';
const TOKEN30 = 'abcDEF0123456789.ghi_jkl-mnopq';
const PEM = [
  '-----BEGIN RSA PRIVATE KEY-----',
  'MIIBOgIBAAJBAKj34GkxFhD90vcNLYLInFEX6Ppy1tPf9Cnzj4p4WGeKLs1Pt8Qu',
  '-----END RSA PRIVATE KEY-----',
].join('\n');

describe('scan_text', () => {
  const one: [string, string, string, string][] = [
    ['Private key', `key:\n${PEM}\nafter`, PEM, 'Private key'],
    ['a plain PRIVATE KEY block', '-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----', '-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----', 'Private key'],
    ['JWT', `token=${JWT};`, JWT, 'JWT'],
    ['AWS access key', `id=${AWS}XYZ`, AWS, 'AWS access key'],
    ['GitHub token', `x${GITHUB}!`, GITHUB, 'GitHub token'],
    ['Slack token', SLACK, SLACK, 'Slack token'],
    ['Google API key', `k=${GOOGLE}zz`, GOOGLE, 'Google API key'],
    ['OpenAI key', `"${OPENAI}"`, OPENAI, 'OpenAI key'],
    ['Stripe live key', STRIPE, STRIPE, 'Stripe live key'],
    ['Bearer token, scheme word left out', `Authorization: Bearer   ${TOKEN30}`, TOKEN30, 'Bearer token'],
    ['lower-case bearer', `bearer ${TOKEN30}`, TOKEN30, 'Bearer token'],
  ];
  it.each(one)('%s', (_name, text, value, label) => {
    expect(scan_text(text, 'display').map((f) => [f.label, f.value])).toEqual([[label, value]]);
  });

  const none: [string, string][] = [
    ['a PEM block of another kind', '-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----'],
    ['a begin marker without its end', '-----BEGIN PRIVATE KEY-----\nAAAA'],
    ['a JWT with a short segment', 'eyJabcdefgh.abcdefgh.abcdefg'],
    ['an AWS key with lower-case letters', 'AKIA' + 'iosfodnn7example'],
    ['a GitHub token of another type letter', 'gh' + 'x_' + 'a'.repeat(36)],
    ['a short bearer token', 'Bearer abc'],
    ['BEARER in capitals', 'BEARER ' + TOKEN30],
    ['a test Stripe key', 's' + 'k_test_' + 'a'.repeat(24)],
    ['empty', ''],
  ];
  it.each(none)('finds nothing in %s', (_name, text) => {
    expect(scan_text(text, 'display')).toEqual([]);
  });

  it('applies the patterns in table order, each match in text order', () => {
    const text = `${STRIPE} ${AWS} ${JWT} ${AWS}2 ${PEM}`;
    expect(scan_text(text, 'response body').map((f) => f.label)).toEqual([
      'Private key',
      'JWT',
      'AWS access key',
      'AWS access key',
      'Stripe live key',
    ]);
  });

  it('answers the same text and place from memory', () => {
    const body = `{"k":"${AWS}"}`;
    const first = scan_text(body, 'response body');
    expect(scan_text(body, 'response body')).toBe(first);
    expect(scan_text(body, 'display')).not.toBe(first);
    expect(scan_text(body, 'display')[0].where).toBe('display');
    expect(Object.isFrozen(first) && Object.isFrozen(first[0])).toBe(true);
  });
});

describe('scan_response', () => {
  it('gives one finding per value, the header first', () => {
    const findings = scan_response(
      [
        ['', `${AWS}`],
        ['X-Api-Key', AWS],
      ],
      `{"key":"${AWS}","again":"${AWS}"}`,
    );
    expect(findings).toEqual([{ label: 'AWS access key', value: AWS, preview: 'AKIA…MPLE', where: 'response header x-api-key' }]);
  });

  it('keeps the JWT of a bearer header once, labelled JWT', () => {
    const findings = scan_response([['Authorization', `Bearer ${JWT}`]], '');
    expect(findings.map((f) => [f.label, f.value])).toEqual([['JWT', JWT]]);
  });

  it('takes a bearer token without its scheme word and previews its ends', () => {
    const [f] = scan_response([['Authorization', `Bearer ${TOKEN30}`]], null);
    expect(f).toEqual({ label: 'Bearer token', value: TOKEN30, preview: 'abcD…nopq', where: 'response header authorization' });
  });

  it('scans headers in order, then the body', () => {
    const findings = scan_response([['A', SLACK], ['B', OPENAI]], STRIPE);
    expect(findings.map((f) => f.where)).toEqual(['response header a', 'response header b', 'response body']);
  });
});

describe('preview_of', () => {
  it.each([
    ['0123456789', '•••••'],
    ['short', '•••••'],
    ['0123456789a', '0123…789a'],
  ])('%s', (value, preview) => {
    expect(preview_of(value)).toBe(preview);
  });
});

describe('masking', () => {
  const f = (label: string, value: string): SentinelFinding => ({ label, value, preview: preview_of(value), where: 'display' });

  it('replaces every occurrence, longest value first, except what is revealed', () => {
    const long = f('Long', 'abcdefghijklmnop');
    const short = f('Short', 'abcdefghijkl');
    const other = f('Other', 'zzzzzzzzzzzz');
    const text = 'abcdefghijklmnop / abcdefghijkl / zzzzzzzzzzzz / abcdefghijkl';
    expect(mask_findings(text, [short, long, other], new Set(['zzzzzzzzzzzz']))).toBe(
      '[Long abcd…mnop] / [Short abcd…ijkl] / zzzzzzzzzzzz / [Short abcd…ijkl]',
    );
  });

  it('writes replacement texts literally', () => {
    expect(mask_findings('x$&y$&', [f('A$1', '$&y$&')], new Set())).toBe('x[A$1 •••••]');
  });

  it('masks a text never scanned as a response', () => {
    expect(mask_for_display(`Authorization: Bearer ${TOKEN30}`, new Set())).toBe('Authorization: Bearer [Bearer token abcD…nopq]');
    expect(mask_for_display(`Authorization: Bearer ${TOKEN30}`, new Set([TOKEN30]))).toBe(`Authorization: Bearer ${TOKEN30}`);
    expect(mask_for_display('', new Set())).toBe('');
  });

  it('names the count in the panel heading', () => {
    expect(sentinel_heading(1)).toBe('Secret Sentinel — 1 un-vaulted secret in this response');
    expect(sentinel_heading(3)).toBe('Secret Sentinel — 3 un-vaulted secrets in this response');
  });
});

describe('quarantine', () => {
  const finding: SentinelFinding = { label: 'AWS access key', value: AWS, preview: 'AKIA…MPLE', where: 'response body' };
  const vault = (vaults: { id: string }[], create: QuarantineVault['create_credential'] = async () => 'new-id'): QuarantineVault => ({
    list_vaults: async () => vaults,
    create_credential: create,
  });

  it('saves the value in the first vault under a name that says what and where', async () => {
    const calls: unknown[][] = [];
    const outcome = await quarantine(
      finding,
      vault([{ id: 'v1' }, { id: 'v2' }], async (...args) => {
        calls.push(args);
        return 'c1';
      }),
    );
    expect(outcome).toEqual({ ok: true, value: AWS });
    expect(calls).toEqual([['v1', 'vaviz: AWS access key (response body)', AWS, null]]);
  });

  it('says when there is no vault', async () => {
    expect(await quarantine(finding, vault([]))).toEqual({ ok: false, error: 'No vault available to quarantine into.' });
  });

  it('answers a failure without its leading "Error:"', async () => {
    const failing = vault([{ id: 'v1' }], async () => {
      throw new Error('http error: credential create failed (500)');
    });
    expect(await quarantine(finding, failing)).toEqual({ ok: false, error: 'http error: credential create failed (500)' });
  });
});
