import { describe, expect, it } from 'vitest';
import type { ScopeDefaults } from '../request/effective_settings';
import { choose_flag, choose_number, flag_choice, inherit_label, number_choice, set_headers, type_number } from './request_defaults';

describe('what the rows show', () => {
  it.each([
    [null, 'inherit'],
    [{ timeout_ms: null }, 'null'],
    [{ timeout_ms: 500 }, 'number'],
  ] as const)('time-out of %j', (d, choice) => {
    expect(number_choice(d, 'timeout_ms')).toBe(choice);
  });

  it.each([
    [{}, 'inherit'],
    [{ verify_tls: true }, 'on'],
    [{ verify_tls: false }, 'off'],
  ] as const)('TLS verification of %j', (d, choice) => {
    expect(flag_choice(d, 'verify_tls')).toBe(choice);
  });

  it('names the inherit entry by scope', () => {
    expect(inherit_label('max_redirects', 'app')).toBe('Built-in default (10 hops)');
    expect(inherit_label('max_redirects', 'environment')).toBe('Inherit from app defaults');
  });
});

describe('what a change stores', () => {
  const cases: [string, () => ScopeDefaults | null, ScopeDefaults | null][] = [
    ['the redirect limit started with no number stores 30000', () => choose_number(null, 'max_redirects', 'number'), { max_redirects: 30000 }],
    ['the number entry keeps a stored number', () => choose_number({ timeout_ms: 250 }, 'timeout_ms', 'number'), { timeout_ms: 250 }],
    ['emptying the time-out stores null', () => type_number({ timeout_ms: 250 }, 'timeout_ms', ''), { timeout_ms: null }],
    ['typing stores the number', () => type_number({ timeout_ms: null }, 'timeout_ms', '1200'), { timeout_ms: 1200 }],
    ['inherit removes the key', () => choose_flag({ verify_tls: false, follow_redirects: true }, 'verify_tls', 'inherit'), { follow_redirects: true }],
    ['"Off" stores false', () => choose_flag(null, 'follow_redirects', 'off'), { follow_redirects: false }],
    ['the last key back to inherit stores null', () => choose_number({ timeout_ms: 5 }, 'timeout_ms', 'inherit'), null],
    ['an emptied header list goes, and with it the last key', () => set_headers({ headers: [['X', '1']] }, []), null],
    ['headers are kept with the other keys', () => set_headers({ verify_tls: true }, [['X', '{{v}}']]), { verify_tls: true, headers: [['X', '{{v}}']] }],
  ];
  it.each(cases)('%s', (_, change, stored) => {
    expect(change()).toEqual(stored);
  });
});
