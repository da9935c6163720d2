import { afterEach, describe, expect, it, vi } from 'vitest';
import { after_paint } from './after_paint';

/** A window whose frames begin when the test says so. */
function frames() {
  let pending: FrameRequestCallback[] = [];
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => pending.push(cb));
  return () => {
    const now = pending;
    pending = [];
    for (const cb of now) cb(0);
    vi.advanceTimersByTime(0);
  };
}

describe('work done once the answer is drawn', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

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

  it('waits until the frame after the answer begins, so that the answer is shown first', () => {
    vi.useFakeTimers();
    const frame = frames();
    const done: string[] = [];
    after_paint(() => done.push('history'));
    frame(); // the frame that draws the answer
    expect(done).toEqual([]);
    frame(); // the next one: the answer is on screen
    expect(done).toEqual(['history']);
    vi.runAllTimers();
    expect(done).toEqual(['history']);
  });

  it('still runs the work in a page that draws no frames', () => {
    vi.useFakeTimers();
    frames();
    const done: string[] = [];
    after_paint(() => done.push('history'));
    vi.advanceTimersByTime(249);
    expect(done).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(done).toEqual(['history']);
  });

  it('a batch run by its frames leaves the next batch to its own frames', () => {
    vi.useFakeTimers();
    const frame = frames();
    const done: string[] = [];
    after_paint(() => done.push('first'));
    frame();
    frame();
    vi.advanceTimersByTime(200);
    after_paint(() => done.push('second'));
    vi.advanceTimersByTime(60); // the first batch's late wake-up passes
    expect(done).toEqual(['first']);
    frame();
    frame();
    expect(done).toEqual(['first', 'second']);
  });
});
