import { describe, expect, it } from 'vitest';
import type { LogEntry } from '../feedback/console_model';
import { audit_csv, audit_json, audit_log, printable } from './audit_export';

const entry = (over: Partial<LogEntry>): LogEntry => ({ id: 'i', at: '2026-12-15T10:00:00.000Z', kind: 'request', tag: 'SEND', message: 'm', ...over });

// The console holds entries newest first.
const newest_first: LogEntry[] = [
  entry({ at: 'T3', kind: 'error', tag: 'SEND', message: 'said "no"', status: 0, strong: '' }),
  entry({ at: 'T2', kind: 'borrow', tag: 'VAULT', message: 'released', strong: 'Billing key' }),
  entry({ at: 'T1', tag: 'SYNC', message: 'pushed' }),
];

describe('audit files', () => {
  it('CSV: quoted cells, doubled quotes, oldest first, no final line break', () => {
    expect(audit_csv(newest_first)).toBe(
      [
        '"timestamp","kind","tag","credential","status","message"',
        '"T1","request","SYNC","","","pushed"',
        '"T2","borrow","VAULT","Billing key","","released"',
        '"T3","error","SEND","","0","said ""no"""',
      ].join('\n'),
    );
  });

  it('CSV drops characters a reader cannot take', () => {
    expect(audit_csv([entry({ message: 'a\u0000b\u001bc\ud800d\tе\n' })]).split('\n').slice(1).join('\n')).toBe('"2026-12-15T10:00:00.000Z","request","SEND","","","abcd\tе\n"');
    expect(printable('😀\ufffe')).toBe('😀');
  });

  it('JSON: credential and status as null when absent', () => {
    expect(JSON.parse(audit_json(newest_first))).toEqual([
      { at: 'T1', kind: 'request', tag: 'SYNC', credential: null, status: null, message: 'pushed' },
      { at: 'T2', kind: 'borrow', tag: 'VAULT', credential: 'Billing key', status: null, message: 'released' },
      { at: 'T3', kind: 'error', tag: 'SEND', credential: '', status: 0, message: 'said "no"' },
    ]);
    expect(audit_json(newest_first).endsWith(']')).toBe(true);
  });

  it('log: sync entries left out, status 0 shown, an empty credential not, details written out', () => {
    const detailed = entry({
      at: 'T4',
      status: 201,
      message: 'sent',
      detail: { method: 'POST', url: 'https://x/a', reqHeaders: [['A', '1']], reqBody: '{}', status: 201, respHeaders: [['B', '2']], respBody: '', durationMs: 12 },
    });
    const bar = '='.repeat(80);
    expect(audit_log([detailed, ...newest_first])).toBe(
      [
        'T2 · BORROW · VAULT · Billing key · released',
        '',
        bar,
        '',
        'T3 · ERROR · SEND · 0 · said "no"',
        '',
        bar,
        '',
        'T4 · REQUEST · SEND · 201 · sent',
        '',
        'POST https://x/a',
        'A: 1',
        '',
        'Request body:',
        '{}',
        '',
        '--- Response · 201 · 12 ms ---',
        'B: 2',
        '',
        'Response body:',
        '',
        '',
      ].join('\n'),
    );
    expect(audit_log([newest_first[2]])).toBe('\n');
  });
});
