import { afterEach, describe, expect, it, vi } from 'vitest';
import { after_paint, AfterShown } from './after_paint';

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

  it('holds work that follows an answer not yet committed: the frames before the commit do not count', () => {
    vi.useFakeTimers();
    const frame = frames();
    const done: string[] = [];
    const shown = new AfterShown();
    shown.hold(); // the answer is set into the state; a later task draws it
    shown.later(() => done.push('history'));
    shown.later(() => done.push('captures'));
    frame(); // a frame that comes before the answer's render
    frame();
    vi.advanceTimersByTime(1000);
    expect(done).toEqual([]);
    shown.shown(); // committed: the next frame draws it
    frame();
    expect(done).toEqual([]);
    frame();
    expect(done).toEqual(['history', 'captures']);
    shown.later(() => done.push('test script captures')); // after the commit: as after_paint
    frame();
    frame();
    expect(done).toEqual(['history', 'captures', 'test script captures']);
  });
});
