import { afterEach, describe, expect, it, vi } from 'vitest';
import { after_paint } from './after_paint';

describe('work done once the answer is drawn', () => {
  afterEach(() => vi.useRealTimers());

  it('runs every job once, in the order given, and not before', () => {
    vi.useFakeTimers();
    const done: string[] = [];
    after_paint(() => done.push('history'));
    after_paint(() => done.push('captures'));
    expect(done).toEqual([]);
    vi.runAllTimers();
    after_paint(() => done.push('next send'));
    vi.runAllTimers();
    expect(done).toEqual(['history', 'captures', 'next send']);
  });
});
