import { describe, expect, it } from 'vitest';
import { add_entry, can_expand, make_log_entry, shown_body, type LogEntry } from './console_model';
import { palette_matches, type PaletteCommand } from './palette_match';
import { push_toast, toast_lifetime } from './toasts_model';
import { stepup_event_text, stepup_failure_text, totp_outcome_text } from './stepup_texts';
import { avatar_of, reach_tooltip, shown_address } from './topbar_model';
import { sample_collection } from './workspace';

describe('the console list', () => {
  it('keeps the newest 200, newest first', () => {
    let list: LogEntry[] = [];
    for (let i = 0; i < 201; i++) list = add_entry(list, make_log_entry('request', 'GET', `entry ${i}`));
    expect(list).toHaveLength(200);
    expect(list[0].message).toBe('entry 200');
    expect(list[199].message).toBe('entry 1');
  });

  const expandable: [Partial<LogEntry>, boolean][] = [
    [{ kind: 'request', message: 'x'.repeat(77) }, true],
    [{ kind: 'request', message: 'x'.repeat(76) }, false],
    [{ kind: 'borrow', strong: 'Stripe key', message: 'x'.repeat(60) }, true],
    [{ kind: 'error', message: 'short' }, true],
    [
      {
        kind: 'request',
        message: 'short',
        detail: { method: 'GET', url: 'u', reqHeaders: [], reqBody: null, status: 200, respHeaders: [], respBody: null, durationMs: 3 },
      },
      true,
    ],
  ];
  it.each(expandable)('%j can expand: %s', (parts, yes) => {
    const e = { ...make_log_entry('request', 'T', ''), ...parts } as LogEntry;
    expect(can_expand(e)).toBe(yes);
  });

  it('cuts a long body for display', () => {
    expect(shown_body('a'.repeat(4000))).toBe('a'.repeat(4000));
    expect(shown_body('a'.repeat(4001))).toBe('a'.repeat(4000) + '\n… (truncated for display — full body in the saved log)');
  });
});

describe('the command palette', () => {
  const cmd = (id: string, section: string, label: string, hint?: string): PaletteCommand => ({ id, section, label, hint, run: () => {} });
  const list = [
    cmd('new-request', 'Actions', 'New request'),
    cmd('run-far', 'Run collection', 'Billing', 'run every api'),
    cmd('run-api', 'Run collection', 'api', '3 requests'),
    cmd('open-1', 'Open request', 'GET api health', 'api'),
  ];
  const ids = (q: string) => palette_matches(list, q).map((c) => c.id);

  it('ranks the closest match first', () => {
    expect(ids('run api')).toEqual(['run-api', 'run-far']);
  });

  it('drops a command whose later part occurs only before the earlier match', () => {
    expect(ids('health get')).toEqual([]);
  });

  it('matches section, label and hint case-insensitively, keeping list order on ties', () => {
    expect(ids('  ACTIONS ')).toEqual(['new-request']);
    expect(ids('api')).toEqual(['run-api', 'open-1', 'run-far']);
    expect(ids('collection')).toEqual(['run-far', 'run-api']);
  });

  it('shows at most 60, in list order for an empty query', () => {
    const many = Array.from({ length: 75 }, (_, i) => cmd(`c${i}`, 'Open request', `GET thing ${i}`));
    expect(palette_matches(many, '').map((c) => c.id)).toEqual(many.slice(0, 60).map((c) => c.id));
    expect(palette_matches(many, 'thing')).toHaveLength(60);
  });
});

describe('toasts', () => {
  it('keeps four, dropping the oldest', () => {
    let list = push_toast([], 'one');
    for (const m of ['two', 'three', 'four', 'five']) list = push_toast(list, m);
    expect(list.map((t) => t.message)).toEqual(['two', 'three', 'four', 'five']);
  });

  it('stays longer with an undo', () => {
    expect(toast_lifetime({ id: '1', message: 'm', undo: () => {} })).toBe(7000);
    expect(toast_lifetime({ id: '1', message: 'm' })).toBe(4000);
  });
});

describe('the step-up texts', () => {
  it('maps outcomes and browser results', () => {
    expect(totp_outcome_text('invalid_code', 'ignored')).toBe(
      'That code was not accepted. The same answer comes back when the account has no authenticator app.',
    );
    expect(totp_outcome_text('too_many_attempts', null)).toBe('Too many attempts. Wait a few minutes and try again.');
    expect(totp_outcome_text('too_many_attempts', 'Wait 5 minutes.')).toBe('Wait 5 minutes.');
    expect(totp_outcome_text('http_500', null)).toBe('Verification did not go through. Try again.');
    expect(stepup_event_text('stepup_session_changed')).toBe(
      'This app signed out or switched accounts while you were verifying, so the result was not used.',
    );
    expect(stepup_event_text('constructor')).toBe('That verification could not be completed on this device. Start it again.');
  });

  it('removes the error prefixes in order', () => {
    expect(stepup_failure_text('Error: http error:  This Plorvex server cannot verify this app in the browser yet.')).toBe(
      'This Plorvex server cannot verify this app in the browser yet.',
    );
    expect(stepup_failure_text('http error: Error: x')).toBe('Error: x');
  });
});

describe('the top bar', () => {
  const avatars: [string | null, string][] = [
    ['Ada@example.com', 'ad'],
    ['@example.com', 'pv'],
    ['x@example.com', 'x'],
    [null, 'pv'],
  ];
  it.each(avatars)('avatar of %j is %s', (email, avatar) => expect(avatar_of(email)).toBe(avatar));

  it('shows the server and its reachability', () => {
    expect(shown_address(null)).toBe('connecting…');
    expect(reach_tooltip(null)).toBeUndefined();
    expect(shown_address({ base: 'https://vault.example:8443' })).toBe('vault.example:8443');
    expect(reach_tooltip({ reachable: false })).toBe('Plorvex unreachable — check your connection');
    expect(reach_tooltip({ reachable: true })).toBe('Plorvex reachable');
  });
});

describe('the sample request', () => {
  it('asks the server whether it is ready', () => {
    const c = sample_collection('http://127.0.0.1:9000//', 'w1');
    expect(c.name).toBe('Getting started');
    expect(c.workspace_id).toBe('w1');
    expect(c.requests[0]).toMatchObject({ name: 'Plorvex health check', method: 'GET', url: 'http://127.0.0.1:9000/readyz' });
    expect(sample_collection('https://x.example', null)).not.toHaveProperty('workspace_id');
  });
});
