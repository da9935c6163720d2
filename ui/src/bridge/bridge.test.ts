import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { call_command, on_session_expired, on_step_up_required } from './call_command';
import { factor_unapproved_hint, is_session_expired, is_step_up_required, session_expired_message } from './failures';
import { portal_link } from './links';
import { native_confirm } from './links';

type Invoke = (name: string, args: Record<string, unknown>) => Promise<unknown>;

function install(invoke: Invoke, op: Invoke = async () => null) {
  (globalThis as { window?: unknown }).window = { __PLORVEX__: { invoke, op } };
}

describe('session_expired_message', () => {
  const cases: [string, string][] = [
    ['session_expired: you are not signed in to Plorvex', 'you are not signed in to Plorvex'],
    ['Error: session_expired: your Plorvex session expired while syncing', 'your Plorvex session expired while syncing'],
    ['session_expired:\n  the token was revoked', 'the token was revoked'],
    ['session_expired: Error: stale token ', 'stale token'],
    ['session_expired', 'your Plorvex session is no longer valid'],
    ['session_expired:', 'your Plorvex session is no longer valid'],
    ['session_expired:   ', 'your Plorvex session is no longer valid'],
    ['session_expired: first line\nsecond line', 'your Plorvex session is no longer valid'],
    ['xxsession_expiredyy', 'your Plorvex session is no longer valid'],
    ['a session_expired: one; session_expired: two', 'one; session_expired: two'],
  ];
  it.each(cases)('%j gives %j', (text, message) => {
    expect(session_expired_message(text)).toBe(message);
  });
});

describe('failure markers', () => {
  const cases: [unknown, boolean, boolean, string | null][] = [
    ['session_expired: gone', true, false, null],
    ['xxsession_expiredyy', true, false, null],
    ['step_up_required: verify a second factor before syncing', false, true, null],
    ['step_up_required without colon', false, false, null],
    ['Error: factor_unapproved:  passkey not approved yet ', false, false, 'passkey not approved yet'],
    ['factor_unapproved:', false, false, ''],
    [new Error('session_expired: from an Error'), true, false, null],
    [null, false, false, null],
    [42, false, false, null],
  ];
  it.each(cases)('%j', (value, expired, stepUp, hint) => {
    expect(is_session_expired(value)).toBe(expired);
    expect(is_step_up_required(value)).toBe(stepUp);
    expect(factor_unapproved_hint(value)).toBe(hint);
  });
});

describe('call_command', () => {
  const seen: string[] = [];
  const ends: (() => void)[] = [];
  beforeEach(() => {
    seen.length = 0;
    ends.push(on_session_expired((m) => seen.push(`expired:${m}`)));
    ends.push(
      on_session_expired(() => {
        throw new Error('a faulty listener');
      }),
    );
    ends.push(on_session_expired((m) => seen.push(`second:${m}`)));
    ends.push(on_step_up_required(() => seen.push('step-up')));
  });
  afterEach(() => {
    ends.splice(0).forEach((end) => end());
  });

  it('passes arguments through and resolves null untouched, telling nobody', async () => {
    const calls: unknown[] = [];
    install(async (name, args) => {
      calls.push([name, args]);
      return null;
    });
    await expect(call_command('vaviz_logout')).resolves.toBeNull();
    await expect(call_command('vaviz_login', { email: ' a@b.co ', password: ' ' })).resolves.toBeNull();
    expect(calls).toEqual([
      ['vaviz_logout', {}],
      ['vaviz_login', { email: ' a@b.co ', password: ' ' }],
    ]);
    expect(seen).toEqual([]);
  });

  const failures: [string, string[]][] = [
    ['session_expired: you are not signed in to Plorvex', ['expired:you are not signed in to Plorvex', 'second:you are not signed in to Plorvex']],
    ['step_up_required: verify a second factor before syncing', ['step-up']],
    [
      'step_up_required: verify first; session_expired: gone too',
      ['expired:gone too', 'second:gone too'],
    ],
    ['step_up_required', []],
    ['factor_unapproved: not approved', []],
    ['sync push returned 422 — {"error":"not_refs_only"}', []],
    ['http error: connection refused', []],
  ];
  it.each(failures)('classifies %j and rethrows it unchanged', async (text, expected) => {
    install(async () => {
      throw text;
    });
    await expect(call_command('vaviz_sync_pull')).rejects.toBe(text);
    expect(seen).toEqual(expected);
  });

  it('registers a listener once and removes it with the returned function', async () => {
    const once: string[] = [];
    const listener = (m: string) => once.push(m);
    const end = on_session_expired(listener);
    on_session_expired(listener);
    install(async () => {
      throw 'session_expired: x';
    });
    await call_command('store_load').catch(() => {});
    end();
    await call_command('store_load').catch(() => {});
    expect(once).toEqual(['x']);
  });

  it('fails every call outside the shell', async () => {
    (globalThis as { window?: unknown }).window = {};
    await expect(call_command('vaviz_status')).rejects.toMatch(/not running inside/);
  });
});

describe('portal_link', () => {
  const cases: [string, string | undefined, string][] = [
    ['https://vault.example///', '/?view=vaults', 'https://vault.example/app/?view=vaults'],
    ['https://vault.example', '?signup=1', 'https://vault.example/app/?signup=1'],
    ['https://vault.example/', undefined, 'https://vault.example/app'],
  ];
  it.each(cases)('%s + %s', (base, path, link) => expect(portal_link(base, path)).toBe(link));
});

describe('native_confirm', () => {
  const cases: [Record<string, string> | undefined, string, string[], boolean][] = [
    [undefined, 'Yes', ['Yes', 'No'], true],
    [undefined, 'No', ['Yes', 'No'], false],
    [{ okLabel: 'Open' }, 'Open', ['Open', 'No'], true],
    [{ cancelLabel: 'Stay' }, 'Yes', ['Yes', 'Stay'], true],
    [{ okLabel: 'Open', cancelLabel: 'Stay' }, 'Stay', ['Open', 'Stay'], false],
  ];
  it.each(cases)('%j answering %s', async (options, answer, buttons, result) => {
    let asked: unknown;
    install(
      async () => null,
      async (_name, args) => {
        asked = args.buttons;
        return answer;
      },
    );
    await expect(native_confirm('Open this link?', options)).resolves.toBe(result);
    expect(asked).toEqual(buttons);
  });
});
