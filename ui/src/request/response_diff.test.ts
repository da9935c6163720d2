import { describe, expect, it } from 'vitest';
import { diff_lines, diff_responses, has_changes, type ResponseSummary } from './response_diff';

const summary = (body: unknown, status = 200, durationMs = 100): ResponseSummary => ({
  status,
  durationMs,
  body: typeof body === 'string' || body === null ? (body as string | null) : JSON.stringify(body),
});

describe('diff_responses', () => {
  it('lists removed and added members, leaving equal ones out', () => {
    const d = diff_responses(summary({ a: 1, b: 2 }), summary({ a: 1, c: 3 }));
    expect([d.added, d.removed, d.changed, d.bodyComparable, d.truncated]).toEqual([['c'], ['b'], [], true, false]);
  });

  const changes: [string, unknown, unknown, { path: string; from: string; to: string }[]][] = [
    ['a scalar at the root', 1, 2, [{ path: '(root)', from: '1', to: '2' }]],
    ['a change of kind', { a: [1] }, { a: { x: 1 } }, [{ path: 'a', from: 'array', to: 'object' }]],
    ['null against a value', { a: null }, { a: 0 }, [{ path: 'a', from: 'null', to: 'number' }]],
    ['array lengths, elements not compared', { a: [1, 2] }, { a: [3, 4, 5] }, [{ path: 'a.length', from: '2', to: '3' }]],
    ['array lengths at the root', [1], [], [{ path: '.length', from: '1', to: '0' }]],
    ['equal-length arrays count as unchanged', { a: [1, 2] }, { a: [9, 9] }, []],
    ['nested paths', { a: { b: { c: 'x' } } }, { a: { b: { c: 'y' } } }, [{ path: 'a.b.c', from: 'x', to: 'y' }]],
    ['strings without quotes, booleans as words', { s: 'a', t: true }, { s: 'b', t: false }, [
      { path: 's', from: 'a', to: 'b' },
      { path: 't', from: 'true', to: 'false' },
    ]],
    ['long values cut to 40 characters', { s: 'x'.repeat(50) }, { s: 'y'.repeat(41) }, [
      { path: 's', from: 'x'.repeat(40) + '…', to: 'y'.repeat(40) + '…' },
    ]],
    ['a member named constructor is compared as data', { constructor: 1 }, { constructor: 2 }, [{ path: 'constructor', from: '1', to: '2' }]],
  ];
  it.each(changes)('%s', (_name, a, b, changed) => {
    expect(diff_responses(summary(a), summary(b)).changed).toEqual(changed);
  });

  it('does not read inherited names as members', () => {
    const d = diff_responses(summary({ toString: 1 }), summary({}));
    expect([d.added, d.removed]).toEqual([[], ['toString']]);
  });

  it('fills status and latency, with halves rounded up', () => {
    const cases: [number, number, number | null][] = [
      [100, 150, 50],
      [200, 201, 1],
      [200, 199, 0],
      [3, 4, 33],
      [100, 50, -50],
      [0, 10, null],
    ];
    for (const [from, to, pct] of cases) expect(diff_responses(summary(1, 200, from), summary(1, 200, to)).latencyPct).toBe(pct);
  });

  it('compares only status and latency when either body is not JSON', () => {
    for (const [a, b] of [['{"a":1}', '<html>'], ['', '{}'], [null, '{}']] as const) {
      const d = diff_responses(summary(a, 200), summary(b, 404));
      expect([d.bodyComparable, d.added, d.changed]).toEqual([false, [], []]);
      expect(has_changes(d)).toBe(true);
    }
  });

  it('counts a status change alone as a change', () => {
    const d = diff_responses(summary({ a: 1 }, 200), summary({ a: 1 }, 500));
    expect(has_changes(d)).toBe(true);
    expect(has_changes(diff_responses(summary({ a: 1 }), summary({ a: 1 })))).toBe(false);
  });
});

describe('the 60-entry limit', () => {
  const members = (n: number, prefix: string, value = 0) => Object.fromEntries(Array.from({ length: n }, (_, i) => [`${prefix}${i}`, value]));

  it('lists all 100 new members of one object, truncating only a pair compared afterwards', () => {
    const alone = diff_responses(summary({ o: {} }), summary({ o: members(100, 'k') }));
    expect([alone.added.length, alone.truncated]).toEqual([100, false]);
    const then = diff_responses(summary({ o: {}, z: 1 }), summary({ o: members(100, 'k'), z: 2 }));
    expect([then.added.length, then.changed, then.truncated]).toEqual([100, [], true]);
  });

  it('stops comparing pairs once the lists hold 60 entries', () => {
    const d = diff_responses(summary(members(70, 'k', 1)), summary(members(70, 'k', 2)));
    expect([d.changed.length, d.truncated]).toEqual([60, true]);
    expect(d.changed[59].path).toBe('k59');
  });

  it('is not reached at 59 entries', () => {
    const d = diff_responses(summary(members(59, 'k', 1)), summary(members(59, 'k', 2)));
    expect([d.changed.length, d.truncated]).toEqual([59, false]);
  });
});

describe('diff_lines', () => {
  it('writes the tab in order, masking changed values', () => {
    const secret = 'AKIA' + 'IOSFODNN7EXAMPLE';
    const d = diff_responses(summary({ a: 1, k: 'old', b: 1 }, 200, 100), summary({ a: 1, k: secret, c: 2 }, 201, 150));
    expect(diff_lines(d, new Set())).toEqual([
      { kind: 'status', label: 'Status', text: '200 → 201', warn: true },
      { kind: 'latency', label: 'Latency', text: '100 ms → 150 ms (+50%)' },
      { kind: 'added', path: 'c' },
      { kind: 'removed', path: 'b' },
      { kind: 'changed', text: 'k: old → [AWS access key AKIA…MPLE]' },
    ]);
    expect(diff_lines(d, new Set([secret]))[4]).toEqual({ kind: 'changed', text: `k: old → ${secret}` });
  });

  it('notes bodies that are not JSON, a cut list and no change', () => {
    const plain = diff_lines(diff_responses(summary('a', 200, 0), summary('b', 200, 10)), new Set());
    expect(plain.map((l) => ('text' in l ? l.text : l.path))).toEqual([
      '200 → 200',
      '0 ms → 10 ms',
      "Bodies aren't both JSON — showing status & latency only.",
      'No changes since the last run.',
    ]);
    const slower = diff_lines(diff_responses(summary(1, 200, 100), summary(1, 200, 50)), new Set());
    expect(slower[1]).toEqual({ kind: 'latency', label: 'Latency', text: '100 ms → 50 ms (-50%)' });
    const many = Object.fromEntries(Array.from({ length: 61 }, (_, i) => [`k${i}`, i]));
    const cut = diff_lines(diff_responses(summary(many), summary({ ...many, ...Object.fromEntries(Object.keys(many).map((k) => [k, 'x'])) })), new Set());
    expect(cut[cut.length - 1]).toEqual({ kind: 'note', text: '…more changes not shown.' });
  });
});
