import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Collection, StoreDoc } from '../workspace/document';
import { add_schedule, schedules_of } from './document_ops';
import type { RunReport } from './run_engine';
import { due_schedules, is_due, minutes_input, type Schedule } from './schedule_clock';
import { start_schedule_tick, type TickDeps } from './scheduler';

const at = (iso: string) => Date.parse(iso);
const schedule = (extra: Partial<Schedule> = {}): Schedule => ({ id: 's', collection_id: 'c', every_minutes: 15, enabled: true, last_run: '2026-01-01T10:00:00.000Z', last_status: 'passed', ...extra });

describe('the schedule clock', () => {
  it.each([
    ['14:59 after its last run', {}, '2026-01-01T10:14:59.000Z', false],
    ['15:00 after its last run', {}, '2026-01-01T10:15:00.000Z', true],
    ['never run', { last_run: null }, '2026-01-01T10:00:00.000Z', true],
    ['an empty last run', { last_run: '' }, '2026-01-01T10:00:00.000Z', true],
    ['a last run that is no time', { last_run: 'yesterday-ish' }, '2026-01-01T10:00:00.000Z', true],
    ['disabled', { enabled: false, last_run: null }, '2027-01-01T00:00:00.000Z', false],
    ['zero minutes', { every_minutes: 0, last_run: null }, '2027-01-01T00:00:00.000Z', false],
  ])('a schedule %s: due %s', (_label, extra, now, due) => {
    expect(is_due(schedule(extra), at(now))).toBe(due);
  });

  it('lists the due schedules in list order', () => {
    const list = [schedule({ id: 'a', last_run: null }), schedule({ id: 'b' }), schedule({ id: 'c', last_run: null })];
    expect(due_schedules(list, at('2026-01-01T10:01:00.000Z')).map((s) => s.id)).toEqual(['a', 'c']);
  });

  it.each([
    ['5', 5],
    ['0', 1],
    ['', 1],
    ['-3', 1],
    ['abc', 1],
  ])('the minutes field stores %j as %i', (text, stored) => expect(minutes_input(text)).toBe(stored));
});

describe('the schedule tick', () => {
  const collection: Collection = { id: 'c', name: 'API', requests: [] };
  let doc: StoreDoc;
  let runs: string[];
  let answer: RunReport | null;
  const report = (failed: number, stopped = false): RunReport => ({ collection: 'API', total: 1, passed: 1 - failed, failed, durationMs: 1, results: [], finalVars: [], stopped });

  const deps = (busy = () => false): TickDeps => ({
    current: () => doc,
    commit: (fn) => (doc = fn(doc)),
    busy,
    run: async (c) => {
      runs.push(c.id);
      return answer;
    },
    addLog: () => {},
  });

  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(at('2026-03-01T09:00:00.000Z'));
    doc = add_schedule({ collections: [collection], environments: [], history: [], globals: [] }, 'c', 1);
    runs = [];
    answer = report(0);
  });
  afterEach(() => vi.useRealTimers());

  it('runs a one-minute schedule once a minute', async () => {
    const stop = start_schedule_tick(deps());
    await vi.advanceTimersByTimeAsync(30_000);
    expect(runs).toHaveLength(1);
    expect(schedules_of(doc)[0]).toMatchObject({ last_status: 'passed', last_run: '2026-03-01T09:00:30.000Z' });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(runs).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(runs).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    expect(runs).toHaveLength(12);
    stop();
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    expect(runs).toHaveLength(12);
  });

  it.each([
    ['a run with failures', () => report(1), 'failed'],
    ['a clean run', () => report(0), 'passed'],
    ['a stopped run without failures', () => report(0, true), 'passed'],
    ['a declined run', () => null, 'failed'],
  ])('records %s as %s', async (_label, make, status) => {
    answer = make();
    const stop = start_schedule_tick(deps());
    await vi.advanceTimersByTimeAsync(30_000);
    stop();
    expect(schedules_of(doc)[0].last_status).toBe(status);
  });

  it('starts nothing while a run is going', async () => {
    const stop = start_schedule_tick(deps(() => true));
    await vi.advanceTimersByTimeAsync(120_000);
    stop();
    expect(runs).toEqual([]);
  });

  it('marks a schedule whose collection is gone as failed, and runs two due schedules on two ticks', async () => {
    doc = add_schedule(add_schedule({ ...doc, collections: [collection] }, 'gone', 5), 'c', 5);
    const stop = start_schedule_tick(deps());
    await vi.advanceTimersByTimeAsync(30_000);
    expect(runs).toEqual(['c']);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(schedules_of(doc)[1]).toMatchObject({ last_status: 'failed' });
    expect(runs).toEqual(['c']);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(runs).toEqual(['c', 'c']);
    stop();
  });
});
