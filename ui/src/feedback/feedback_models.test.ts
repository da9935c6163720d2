import { describe, expect, it } from 'vitest';
import { add_entry, can_expand, make_log_entry, shown_body, type LogEntry } from './console_model';
import { push_toast, toast_lifetime } from './toasts_model';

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
